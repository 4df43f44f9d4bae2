/*
 * Carries out one fill, move or sequence on guest memory through the Cpu. Each case makes its
 * checks before its single write, so a declined request leaves memory as it was.
 */
#include <Machine/MemoryEngine.h>

#include <cstring>
#include <vector>

namespace qv::emu {

namespace {

using contract::MemoryOperation;
using contract::MemoryRequest;

constexpr uint64_t kMaxRequestBytes = 64ull << 20;  // more than the guest has RAM

}  // namespace

bool DoMemoryRequest(Cpu& cpu, const MemoryRequest& r) {
  // Bounds the host buffers below, which are sized straight from the request's length.
  if (r.length == 0 || r.length > kMaxRequestBytes) {
    return false;
  }
  switch (r.operation) {
    case MemoryOperation::kFill:
      // The source is the fill byte here; a larger value is declined, not truncated.
      if (r.source > 0xFF || !cpu.PagesAllow(r.destination, r.length, kCpuWrite)) {
        return false;
      }
      cpu.Write(r.destination, std::vector<uint8_t>(r.length, static_cast<uint8_t>(r.source)));
      return true;
    case MemoryOperation::kMove: {
      if (!cpu.PagesAllow(r.source, r.length, kCpuRead) || !cpu.PagesAllow(r.destination, r.length, kCpuWrite)) {
        return false;
      }
      std::vector<uint8_t> bytes = cpu.ReadBytes(r.source, r.length);  // read whole first: the ranges may overlap
      cpu.Write(r.destination, bytes);
      return true;
    }
    case MemoryOperation::kSequence: {
      if (r.length % sizeof(uint64_t) != 0 || !cpu.PagesAllow(r.destination, r.length, kCpuWrite)) {
        return false;
      }
      std::vector<uint8_t> bytes(r.length);
      uint64_t word = r.source;
      // Source 0x1003, step 0x1000 and length 24 give 0x1003, 0x2003, 0x3003. A length that is not
      // a multiple of 8 would overrun the buffer on the last copy.
      for (uint64_t at = 0; at < r.length; at += sizeof word, word += r.step) {
        std::memcpy(bytes.data() + at, &word, sizeof word);
      }
      cpu.Write(r.destination, bytes);
      return true;
    }
  }
  return false;
}

}  // namespace qv::emu
