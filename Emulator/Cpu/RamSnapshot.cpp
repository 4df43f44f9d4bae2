#include <Cpu/RamSnapshot.h>

#include <Cpu/InstructionClock.h>
#include <Cpu/UnicornCheck.h>

#include <sys/mman.h>
#include <algorithm>
#include <cstring>

namespace qv::emu {

namespace {

constexpr uint64_t kPageSize = 0x1000;

}  // namespace

RamSnapshot::RamSnapshot(uc_struct* uc, std::span<const HostRam> ram, uint64_t entryRsp) : entryRsp_(entryRsp) {
  Check(uc_context_alloc(uc, &context_), "cannot keep the processor's registers");
  Check(uc_context_save(uc, context_), "cannot keep the processor's registers");
  for (const HostRam& r : ram) {
    // Pages never touched read as zero and stay out of the host's memory.
    Range range{r.base, std::vector<uint8_t>(r.size), std::vector<unsigned char>(r.size / kPageSize, 1)};
    mincore(r.host, r.size, range.resident.data());
    for (uint64_t page = 0; page < range.resident.size(); ++page) {
      if (range.resident[page] & 1) {
        std::memcpy(range.bytes.data() + page * kPageSize, r.host + page * kPageSize, kPageSize);
      }
    }
    ranges_.push_back(std::move(range));
  }
}

RamSnapshot::~RamSnapshot() {
  if (context_ != nullptr) {
    uc_context_free(context_);
  }
}

// The pages the guest wrote are copied back into RAM directly, which keeps
// the translated code. A page the guest never touched is not resident in
// the host's mapping, so only resident pages are compared. Code is
// translated again only where the guest rewrote the bytes of a block it ran.
void RamSnapshot::Restore(uc_struct* uc, std::span<const HostRam> ram, InstructionClock& clock) {
  for (size_t i = 0; i < ranges_.size(); ++i) {
    Range& r = ranges_[i];
    uint8_t* host = ram[i].host;
    const uint64_t pages = r.bytes.size() / kPageSize;
    r.resident.resize(pages);
    if (mincore(host, r.bytes.size(), r.resident.data()) != 0) {
      std::fill(r.resident.begin(), r.resident.end(), 1);
    }
    for (uint64_t page = 0; page < pages; ++page) {
      const uint64_t offset = page * kPageSize;
      if (!(r.resident[page] & 1) || std::memcmp(host + offset, r.bytes.data() + offset, kPageSize) == 0) {
        continue;
      }
      const uint64_t begin = r.base + offset;
      if (!clock.CountedCodeOn(begin / kPageSize)) {
        // Code outside the counted ranges that ran from this page since the
        // snapshot is translated from bytes the restore replaces: the
        // library drops it (nothing, where no code ran).
        std::memcpy(host + offset, r.bytes.data() + offset, kPageSize);
        uc_ctl_remove_cache(uc, begin, begin + kPageSize);
        continue;
      }
      const bool rewritten = clock.CodeDiffers(begin, r.base, host, r.bytes.data());
      std::memcpy(host + offset, r.bytes.data() + offset, kPageSize);
      if (rewritten) {
        uint64_t low = begin > kPageSize ? begin - kPageSize : begin, high = begin + 2 * kPageSize;
        uc_ctl_remove_cache(uc, low, high);
        clock.ForgetCode(low, high);
      }
    }
  }
  Check(uc_context_restore(uc, context_), "cannot restore the processor's registers");
  clock.Rewind(entryRsp_);
}

}  // namespace qv::emu
