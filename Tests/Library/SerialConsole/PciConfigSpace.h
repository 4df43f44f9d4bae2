// PCI configuration space behind the PCI Express window at 0x80000000, for
// the PCI serial base lookup. Functions are added explicitly; their
// registers start at 0, hold what is written, and an absent function reads
// all ones. Everything outside the window goes to the scripted bus below.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "Kit/HostIoLib/HostBus.h"
#include "Tests/Support/ScriptedBus/ScriptedBus.h"

namespace qv::test {

struct PciFunction {
  std::uint8_t bus;
  std::uint8_t device;
  std::uint8_t function;

  // Address of `reg` in the window, as the kit's PciLib reaches it.
  std::uint64_t At(std::uint16_t reg) const;
  bool operator<(const PciFunction& other) const;
};

class PciConfigSpace : public ScriptedBus {
 public:
  static constexpr std::uint64_t kWindowBase = 0x80000000;
  static constexpr std::uint64_t kWindowSize = 256ull << 20;

  void Add(const PciFunction& function);
  void Set(const PciFunction& function, std::uint16_t reg, unsigned width, std::uint32_t value);
  std::uint32_t Get(const PciFunction& function, std::uint16_t reg, unsigned width) const;

  std::uint64_t Read(qv::host::Space space, std::uint64_t address, unsigned width) override;
  void Write(qv::host::Space space, std::uint64_t address, unsigned width, std::uint64_t value) override;

 private:
  using Registers = std::array<std::uint8_t, 4096>;
  Registers* Find(std::uint64_t address, std::uint16_t& reg);

  std::map<PciFunction, Registers> functions_;
};

// The writes of an access log, in order: what a lookup changed.
std::vector<qv::host::Access> WritesOf(const std::vector<qv::host::Access>& log);

}  // namespace qv::test
