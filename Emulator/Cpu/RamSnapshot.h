// Boots repeated from one point: the processor's registers and its RAM as
// they were, put back without the processor library's help where it can
// be, so that its translated code is kept.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct uc_struct;
struct uc_context;

namespace qv::emu {

class InstructionClock;

// A range of guest RAM and the host's own anonymous mapping of it.
struct HostRam {
  uint64_t base, size;
  uint8_t* host;
};

class RamSnapshot {
 public:
  // Registers and RAM as they are; `entryRsp` is the clock's stack
  // reference, put back with them.
  RamSnapshot(uc_struct* uc, std::span<const HostRam> ram, uint64_t entryRsp);
  ~RamSnapshot();
  RamSnapshot(const RamSnapshot&) = delete;
  RamSnapshot& operator=(const RamSnapshot&) = delete;

  // Puts back every RAM page that differs (only pages the host has in
  // memory can: RAM is an anonymous mapping) and the registers, and
  // rewinds the clock. Only code whose bytes the guest rewrote is
  // translated again.
  void Restore(uc_struct* uc, std::span<const HostRam> ram, InstructionClock& clock);

 private:
  uc_context* context_ = nullptr;
  uint64_t entryRsp_ = 0;
  struct Range {
    uint64_t base;
    std::vector<uint8_t> bytes;
    std::vector<unsigned char> resident;  // mincore's answer, one byte per page
  };
  std::vector<Range> ranges_;
};

}  // namespace qv::emu
