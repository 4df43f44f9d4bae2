// The board's bus: routes port and memory cycles to the devices and holds
// the decode gating (LPC decode, Super I/O placement, PCI bridge windows,
// BAR decode), so no device knows of another. Every access first advances
// the clock by its cost; the device sees the time at which it completes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Emulator/Board/Board.h"
#include "Emulator/Board/Cmos.h"
#include "Emulator/Board/EmulatedClock.h"
#include "Emulator/Board/HostBridge.h"
#include "Emulator/Board/LpcBridge.h"
#include "Emulator/Board/PciSerial.h"
#include "Emulator/Board/PciToPciBridge.h"
#include "Emulator/Board/RegisterWindow.h"
#include "Emulator/Board/SuperIo.h"
#include "Emulator/Board/Uart16550.h"

namespace qv::emu {

class Bus {
 public:
  // What answers at `port` as the board stands, for messages: "LSR of the
  // UART at 0x3F8", "PCI configuration data", "CMOS index"; "" for none.
  std::string PortName(std::uint16_t port) const;
  explicit Bus(const BoardConfig& config);

  std::uint64_t IoRead(std::uint16_t port, unsigned width);
  void IoWrite(std::uint16_t port, unsigned width, std::uint64_t value);
  std::uint64_t MmioRead(std::uint64_t address, unsigned width);
  void MmioWrite(std::uint64_t address, unsigned width, std::uint64_t value);

  std::vector<MemoryRegion> MmioRegions() const;
  std::uint64_t MmioLayoutVersion() const { return layoutVersion_; }

  EmulatedClock& Clock() { return clock_; }
  const EmulatedClock& Clock() const { return clock_; }
  unsigned UartCount() const { return static_cast<unsigned>(uarts_.size()); }
  const Uart16550* Uart(unsigned index) const { return index < uarts_.size() ? uarts_[index].get() : nullptr; }
  const std::vector<Signal>& Signals() const { return signals_; }
  std::vector<const PciToPciBridge*> PciBridges() const {
    std::vector<const PciToPciBridge*> bridges;
    for (const auto& node : bridges_) {
      bridges.push_back(node.bridge.get());
    }
    return bridges;
  }
  const PciSerial* PciSerialFunction() const { return pciSerial_.get(); }

  std::uint64_t IoAccesses() const { return ioAccesses_; }
  std::uint64_t MmioAccesses() const { return mmioAccesses_; }
  std::uint64_t UndecodedIo() const { return undecodedIo_; }
  std::uint64_t UndecodedMmio() const { return undecodedMmio_; }

  struct ConfigTarget {
    std::uint8_t bus;
    std::uint8_t device;
    std::uint8_t function;
    std::uint16_t reg;
  };

 private:
  // A function's place: the bus segment it sits on (named by the bus number
  // the topology first gave it; segment 0 is the root bus).
  struct Slot {
    std::uint8_t segment;
    std::uint8_t device;
    std::uint8_t function;
    PciFunction* target;
  };
  struct BridgeNode {
    std::unique_ptr<PciToPciBridge> bridge;
    std::uint8_t segment;       // where the bridge sits
    std::uint8_t childSegment;  // the segment behind it
  };

  // Configuration cycles.
  std::optional<std::uint8_t> SegmentOfBus(std::uint8_t bus) const;
  PciFunction* FindFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const;
  // Absent functions read all ones and drop writes (master abort).
  std::uint32_t ConfigRead(const ConfigTarget& at, unsigned width) const;
  void ConfigWrite(const ConfigTarget& at, unsigned width, std::uint32_t value);
  void NoteLayoutChange();

  // Whether every bridge between the root and the PCI 16550 forwards.
  bool PathForwardsIo(std::uint32_t port) const;
  bool PathForwardsMemory(std::uint64_t address) const;
  // The PCI 16550's register byte at an address, if it decodes there.
  std::optional<unsigned> PciSerialRegister(bool io, std::uint64_t address) const;

  // Byte-wide I/O beyond the PCI configuration ports; nothing when no
  // device claims the port.
  std::optional<std::uint8_t> PortReadByte(std::uint16_t port);
  bool PortWriteByte(std::uint16_t port, std::uint8_t value);
  Uart16550* LpcUartAt(std::uint16_t port, unsigned* offset);
  const Uart16550* LpcUartAt(std::uint16_t port, unsigned* offset) const {
    return const_cast<Bus*>(this)->LpcUartAt(port, offset);
  }
  std::uint8_t ReadUart(Uart16550& uart, unsigned reg);
  bool LpcForwarded(std::uint16_t port) const;

  std::optional<std::uint8_t> MemoryReadByte(std::uint64_t address);
  bool MemoryWriteByte(std::uint64_t address, std::uint8_t value);

  EmulatedClock clock_;
  bool eventDrivenWaits_;
  HostBridge hostBridge_;
  LpcBridge lpcBridge_;
  RegisterWindow registerWindow_;
  SuperIo superIo_;
  Cmos cmos_;
  std::vector<std::unique_ptr<Uart16550>> uarts_;  // kUartComA, kUartComB, kUartPci
  std::vector<BridgeNode> bridges_;
  std::unique_ptr<PciSerial> pciSerial_;
  std::uint8_t pciSerialSegment_ = 0;
  std::vector<const PciToPciBridge*> pciSerialPath_;  // root first
  std::uint32_t pciSerialStride_ = 1;
  std::vector<Slot> slots_;

  std::uint32_t configAddress_ = 0;  // port 0xCF8
  std::vector<Signal> signals_;
  std::vector<MemoryRegion> lastRegions_;
  std::uint64_t layoutVersion_ = 0;

  std::uint64_t ioAccesses_ = 0;
  std::uint64_t mmioAccesses_ = 0;
  std::uint64_t undecodedIo_ = 0;
  std::uint64_t undecodedMmio_ = 0;
};

}  // namespace qv::emu
