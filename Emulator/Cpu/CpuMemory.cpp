// Guest RAM (the host's own mapping, handed to the processor library),
// and the host's reads and writes of guest memory. Device ranges are
// mapped with their callbacks (CpuHooks.cpp).
#include <Cpu/Cpu.h>

#include <Cpu/UnicornCheck.h>

#include <sys/mman.h>
#include <algorithm>
#include <cstring>

namespace qv::emu {

namespace {

constexpr uint64_t kPageSize = 0x1000;
constexpr uint64_t kRamPiece = 0x200000;  // 2 MiB

}  // namespace

void Cpu::MapRam(uint64_t base, uint64_t size, std::span<const PageRange> apart) {
  void* host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (host == MAP_FAILED) {
    throw std::runtime_error("cannot allocate guest RAM at " + HexAddress(base));
  }
  // Our own mapping, so a snapshot can be put back without the processor;
  // handed over in 2 MiB pieces: a piece of 2 MiB on a 2 MiB boundary is
  // one entry, not 512 page entries, in the physical map the library
  // rebuilds whenever its memory map changes.
  //
  // The library numbers its RAM in the order regions are mapped (a split
  // renumbers the pieces, after the rest), keeps a record per 1024 pages of
  // that numbering wherever it has translated code, and makes every store
  // into such a block look the record up and lock it, at about twice the
  // cost of a store elsewhere. So the ranges in `apart` come first, each unsplit,
  // numbered apart from any code.
  std::vector<uint64_t> cuts;
  for (uint64_t at = (base + kRamPiece) & ~(kRamPiece - 1); at < base + size; at += kRamPiece) {
    cuts.push_back(at);
  }
  for (const PageRange& r : apart) {
    if (r.base < base || r.size == 0 || r.base + r.size > base + size || (r.base | r.size) % kPageSize != 0) {
      munmap(host, size);
      throw std::logic_error("RAM range to map apart lies outside the RAM at " + HexAddress(base));
    }
    cuts.push_back(r.base);
    cuts.push_back(r.base + r.size);
  }
  cuts.push_back(base);
  cuts.push_back(base + size);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  auto map = [&](uint64_t at, uint64_t end) {
    ++census_.regionsMapped;
    uc_err err = uc_mem_map_ptr(uc_, at, end - at, UC_PROT_ALL, static_cast<uint8_t*>(host) + (at - base));
    if (err != UC_ERR_OK) {
      munmap(host, size);
      Check(err, ("cannot map RAM at " + HexAddress(at)).c_str());
    }
  };
  auto holds = [](const PageRange& r, uint64_t at) { return at >= r.base && at < r.base + r.size; };
  for (const PageRange& r : apart) {
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      if (holds(r, cuts[i])) {
        map(cuts[i], cuts[i + 1]);
      }
    }
  }
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    if (std::none_of(apart.begin(), apart.end(), [&](const PageRange& r) { return holds(r, cuts[i]); })) {
      map(cuts[i], cuts[i + 1]);
    }
  }
  ram_.push_back(HostRam{base, size, static_cast<uint8_t*>(host)});
}

bool Cpu::IsRam(uint64_t address, uint64_t length) const {
  for (const HostRam& r : ram_) {
    if (address >= r.base && address - r.base <= r.size && length <= r.size - (address - r.base)) {
      return true;
    }
  }
  return false;
}

void Cpu::Read(uint64_t address, std::span<uint8_t> out) {
  // RAM is our own mapping: read there, without the library's search of
  // its regions.
  for (const HostRam& r : ram_) {
    if (address >= r.base && address - r.base <= r.size && out.size() <= r.size - (address - r.base)) {
      std::memcpy(out.data(), r.host + (address - r.base), out.size());
      return;
    }
  }
  if (!out.empty() && uc_mem_read(uc_, address, out.data(), out.size()) != UC_ERR_OK) {
    throw GuestMemoryError("guest address range " + HexAddress(address) + "+" + std::to_string(out.size()) +
                           " is not RAM");
  }
}

void Cpu::Write(uint64_t address, std::span<const uint8_t> in) {
  if (!in.empty() && uc_mem_write(uc_, address, in.data(), in.size()) != UC_ERR_OK) {
    throw GuestMemoryError("guest address range " + HexAddress(address) + "+" + std::to_string(in.size()) +
                           " is not RAM");
  }
}

}  // namespace qv::emu
