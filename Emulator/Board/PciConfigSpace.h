// Configuration cycles: which function a (bus, device, function) names,
// following the bridges' bus-number registers as they stand. Absent
// functions, and functions (or bridges in front) that do not answer at the
// time, read all ones and drop writes (master abort). The board's
// wiring reaches it through mechanism #1's ports and the PCI Express window.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Emulator/Board/PciFunction.h"
#include "Emulator/Board/PciToPciBridge.h"

namespace qv::emu {

struct ConfigTarget {
  std::uint8_t bus;
  std::uint8_t device;
  std::uint8_t function;
  std::uint16_t reg;
};

class PciConfigSpace {
 public:
  // A function on a bus segment, named by the bus number the topology first
  // gave it (segment 0 is the root bus).
  void AddFunction(std::uint8_t segment, std::uint8_t device, std::uint8_t function, PciFunction* target);
  // A bridge on `segment` whose secondary side is `childSegment`; add the
  // bridge's own function with AddFunction as well.
  void AddBridge(const PciToPciBridge* bridge, std::uint8_t segment, std::uint8_t childSegment);

  // `now`: the emulated time of the cycle, in picoseconds.
  std::uint32_t Read(const ConfigTarget& at, unsigned width, std::uint64_t now) const;
  void Write(const ConfigTarget& at, unsigned width, std::uint32_t value, std::uint64_t now);

  // The bridges in front of a segment, from the root down (the topology was
  // checked to be a tree rooted at segment 0).
  std::vector<const PciToPciBridge*> PathTo(std::uint8_t segment) const;

 private:
  struct Slot {
    std::uint8_t segment;
    std::uint8_t device;
    std::uint8_t function;
    PciFunction* target;
  };
  struct BridgeNode {
    const PciToPciBridge* bridge;
    std::uint8_t segment;       // where the bridge sits
    std::uint8_t childSegment;  // the segment behind it
  };

  std::optional<std::uint8_t> SegmentOfBus(std::uint8_t bus, std::uint64_t now) const;
  PciFunction* FindFunction(const ConfigTarget& at, std::uint64_t now) const;

  std::vector<Slot> slots_;
  std::vector<BridgeNode> bridges_;
};

// Configuration address of a PCI Express window offset (PCI Express Base
// 4.0, 7.2.2): bus << 20 | device << 15 | function << 12 | register.
ConfigTarget FromWindowOffset(std::uint64_t offset);
// Configuration address of a data-port access under mechanism #1 (PCI Local
// Bus 3.0, 3.2.2.3.2): bus in bits 23:16, device 15:11, function 10:8,
// dword register 7:2; the data port's low bits pick the byte.
ConfigTarget FromConfigAddress(std::uint32_t address, std::uint16_t dataPortOffset);

}  // namespace qv::emu
