#include "Emulator/Board/Bus.h"

#include <cstdio>

namespace qv::emu {
namespace {

// PCI configuration mechanism #1 (PCI Local Bus 3.0, 3.2.2.3.2).
constexpr std::uint16_t PORT_CONFIG_ADDRESS = 0xCF8;
constexpr std::uint16_t PORT_CONFIG_DATA = 0xCFC;
constexpr std::uint32_t CONFIG_ENABLE = 0x80000000;

// PCI Express enhanced configuration window (PCI Express Base 4.0, 7.2.2).
constexpr std::uint64_t PCIE_WINDOW_BASE = board::kPciExpressBase;
constexpr std::uint64_t PCIE_WINDOW_SIZE = board::kPciExpressSize;

constexpr std::uint16_t PORT_CMOS_INDEX = 0x70;
constexpr std::uint16_t PORT_CMOS_DATA = 0x71;
constexpr std::uint16_t PORT_DELAY = 0x84;
constexpr std::uint16_t PORT_SIGNAL_BYTE = board::kSignalPortByte;
constexpr std::uint16_t PORT_SIGNAL_WORD = board::kSignalPortWord;
constexpr std::uint16_t PORT_SUPER_IO_INDEX = 0x4E;  // the part's strapped configuration port
constexpr std::uint16_t PORT_SUPER_IO_DATA = 0x4F;

constexpr unsigned kUartRegisters = 8;

constexpr std::uint8_t LPC_DEVICE = 31;
constexpr std::uint8_t LPC_FUNCTION = 0;
constexpr std::uint8_t WINDOW_FUNCTION = 1;

// Configuration address of a PCI Express window offset: bus << 20 |
// device << 15 | function << 12 | register.
Bus::ConfigTarget FromWindowOffset(std::uint64_t offset) {
  return {static_cast<std::uint8_t>(offset >> 20), static_cast<std::uint8_t>((offset >> 15) & 0x1F),
          static_cast<std::uint8_t>((offset >> 12) & 0x7), static_cast<std::uint16_t>(offset & 0xFFF)};
}

// Configuration address of a data-port access under mechanism #1: bus in
// bits 23:16, device 15:11, function 10:8, dword register 7:2.
Bus::ConfigTarget FromConfigAddress(std::uint32_t address, std::uint16_t port) {
  return {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>((address >> 11) & 0x1F),
          static_cast<std::uint8_t>((address >> 8) & 0x7), static_cast<std::uint16_t>((address & 0xFC) + (port & 3))};
}

std::uint64_t AllOnes(unsigned width) { return width >= 8 ? ~0ull : ((1ull << (8 * width)) - 1); }

}  // namespace

Bus::Bus(const BoardConfig& config)
    : clock_(config.cost),
      eventDrivenWaits_(config.cost.eventDrivenWaits),
      hostBridge_({config.hostBridgeVendorId, config.hostBridgeDeviceId, config.hostBridgeRegisterFC}),
      lpcBridge_({config.lpcVendorId, config.lpcDeviceId, config.lpcDecodeRanges, config.lpcDecodeEnables}),
      registerWindow_({config.registerWindowVendorId, config.registerWindowDeviceId, config.registerWindowBar,
                       config.registerWindowDecodeRangesCopy, config.registerWindowDecodeEnablesCopy}),
      superIo_(config.superIoUarts),
      cmos_(config.cmos) {
  uarts_.push_back(std::make_unique<Uart16550>(config.uarts[kUartComA]));
  uarts_.push_back(std::make_unique<Uart16550>(config.uarts[kUartComB]));
  slots_.push_back({0, 0, 0, &hostBridge_});
  slots_.push_back({0, LPC_DEVICE, LPC_FUNCTION, &lpcBridge_});
  slots_.push_back({0, LPC_DEVICE, WINDOW_FUNCTION, &registerWindow_});
  for (const auto& bridge : config.pci.bridges) {
    bridges_.push_back({std::make_unique<PciToPciBridge>(bridge), bridge.location.bus, BehindBus(bridge)});
    slots_.push_back(
        {bridge.location.bus, bridge.location.device, bridge.location.function, bridges_.back().bridge.get()});
  }
  if (config.pci.serial) {
    const PciSerialConfig& serial = *config.pci.serial;
    pciSerial_ = std::make_unique<PciSerial>(serial);
    pciSerialSegment_ = serial.location.bus;
    pciSerialStride_ = serial.registerStride;
    uarts_.push_back(std::make_unique<Uart16550>(serial.uart));
    slots_.push_back({serial.location.bus, serial.location.device, serial.location.function, pciSerial_.get()});
    // The bridges in front of it, from the root down (the topology was
    // checked to be a tree rooted at segment 0).
    std::uint8_t segment = pciSerialSegment_;
    for (std::size_t hop = 0; segment != 0 && hop < bridges_.size(); ++hop) {
      for (const auto& node : bridges_) {
        if (node.childSegment == segment) {
          pciSerialPath_.insert(pciSerialPath_.begin(), node.bridge.get());
          segment = node.segment;
          break;
        }
      }
    }
  }
  lastRegions_ = MmioRegions();
}

// ---- Configuration space ------------------------------------------------

// Follows the bridges' bus-number registers as they are now: a bus behind
// a bridge is reached when it lies in [secondary, subordinate] and the
// bridge answers (it is not recovering from a power-state change).
std::optional<std::uint8_t> Bus::SegmentOfBus(std::uint8_t bus) const {
  if (bus == 0) {
    return 0;
  }
  std::uint8_t segment = 0;
  for (std::size_t hop = 0; hop <= bridges_.size(); ++hop) {
    const BridgeNode* next = nullptr;
    for (const auto& node : bridges_) {
      const std::uint8_t secondary = node.bridge->SecondaryBus();
      if (node.segment == segment && secondary != 0 && secondary <= bus && bus <= node.bridge->SubordinateBus()) {
        next = &node;
        break;
      }
    }
    if (next == nullptr || !next->bridge->Answers(clock_.Now())) {
      return std::nullopt;
    }
    if (next->bridge->SecondaryBus() == bus) {
      return next->childSegment;
    }
    segment = next->childSegment;
  }
  return std::nullopt;
}

PciFunction* Bus::FindFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const {
  const auto segment = SegmentOfBus(bus);
  if (!segment) {
    return nullptr;
  }
  for (const auto& slot : slots_) {
    if (slot.segment == *segment && slot.device == device && slot.function == function) {
      return slot.target;
    }
  }
  return nullptr;
}

std::uint32_t Bus::ConfigRead(const ConfigTarget& at, unsigned width) const {
  const PciFunction* target = FindFunction(at.bus, at.device, at.function);
  if (target == nullptr || !target->Answers(clock_.Now())) {
    return static_cast<std::uint32_t>(AllOnes(width));  // master abort
  }
  return PciConfigRead(*target, at.reg, width);
}

void Bus::ConfigWrite(const ConfigTarget& at, unsigned width, std::uint32_t value) {
  PciFunction* target = FindFunction(at.bus, at.device, at.function);
  if (target == nullptr || !target->Answers(clock_.Now())) {
    return;
  }
  const unsigned softResets = pciSerial_ ? pciSerial_->SoftResets() : 0;
  PciConfigWrite(*target, at.reg, width, value, clock_.Now());
  if (pciSerial_ && pciSerial_->SoftResets() != softResets) {
    uarts_[kUartPci]->MasterReset(clock_.Now());
  }
  NoteLayoutChange();
}

void Bus::NoteLayoutChange() {
  auto regions = MmioRegions();
  if (regions != lastRegions_) {
    lastRegions_ = std::move(regions);
    ++layoutVersion_;
  }
}

std::vector<MemoryRegion> Bus::MmioRegions() const {
  std::vector<MemoryRegion> regions{{PCIE_WINDOW_BASE, PCIE_WINDOW_SIZE}};
  if (const auto window = registerWindow_.WindowBase()) {
    regions.push_back({*window, kRegisterWindowSize});
  }
  if (pciSerial_) {
    const auto placed = pciSerial_->Placed();
    if (placed && !placed->io) {
      regions.push_back({placed->base, placed->size});
    }
  }
  return regions;
}

// ---- Decode gating --------------------------------------------------------

bool Bus::PathForwardsIo(std::uint32_t port) const {
  for (const auto* bridge : pciSerialPath_) {
    if (!bridge->Answers(clock_.Now()) || !bridge->ForwardsIo(port)) {
      return false;
    }
  }
  return true;
}

bool Bus::PathForwardsMemory(std::uint64_t address) const {
  for (const auto* bridge : pciSerialPath_) {
    if (!bridge->Answers(clock_.Now()) || !bridge->ForwardsMemory(address)) {
      return false;
    }
  }
  return true;
}

// Byte offset within the BAR, scaled by the register stride; the bytes
// between strided registers read 0 and drop writes (kUartRegisters marks
// such a byte).
std::optional<unsigned> Bus::PciSerialRegister(bool io, std::uint64_t address) const {
  if (!pciSerial_) {
    return std::nullopt;
  }
  const auto decoded = pciSerial_->Decoded();
  if (!decoded || !pciSerial_->Answers(clock_.Now()) || decoded->io != io || address < decoded->base ||
      address >= decoded->base + decoded->size) {
    return std::nullopt;
  }
  if (io ? !PathForwardsIo(static_cast<std::uint32_t>(address)) : !PathForwardsMemory(address)) {
    return std::nullopt;
  }
  const std::uint64_t offset = address - decoded->base;
  if (offset % pciSerialStride_ != 0 || offset / pciSerialStride_ >= kUartRegisters) {
    return kUartRegisters;
  }
  return static_cast<unsigned>(offset / pciSerialStride_);
}

std::string Bus::PortName(std::uint16_t port) const {
  // 16550 registers by offset (PC16550D datasheet, Table II).
  static constexpr const char* kUartRegisterNames[kUartRegisters] = {"RBR/THR", "IER", "IIR/FCR", "LCR",
                                                                     "MCR",     "LSR", "MSR",     "SCR"};
  if (const auto reg = PciSerialRegister(true, port); reg && *reg < kUartRegisters) {
    return std::string(kUartRegisterNames[*reg]) + " of the PCI 16550";
  }
  switch (port) {
    case PORT_CONFIG_ADDRESS: return "PCI configuration address";
    case PORT_CONFIG_DATA: return "PCI configuration data";
    case PORT_CMOS_INDEX: return "CMOS index";
    case PORT_CMOS_DATA: return "CMOS data";
    case PORT_DELAY: return "the delay port";
    case PORT_SUPER_IO_INDEX: return "Super I/O index";
    case PORT_SUPER_IO_DATA: return "Super I/O data";
    default: break;
  }
  unsigned offset = 0;
  if (LpcUartAt(port, &offset) != nullptr) {
    char base[16];
    std::snprintf(base, sizeof base, "0x%X", port - offset);
    return std::string(kUartRegisterNames[offset]) + " of the UART at " + base;
  }
  return "";
}

bool Bus::LpcForwarded(std::uint16_t port) const {
  const auto& lpc = lpcBridge_.State();
  return LpcForwards(lpc.decodeRanges, lpc.decodeEnables, port);
}

// A Super I/O UART answers at base..base+7 while its logical device is
// active, and only for ports the LPC bridge forwards.
Uart16550* Bus::LpcUartAt(std::uint16_t port, unsigned* offset) {
  if (!LpcForwarded(port)) {
    return nullptr;
  }
  for (unsigned uart = 0; uart < kSuperIoUartLogicalDevice.size(); ++uart) {
    const auto placement = superIo_.Placement(kSuperIoUartLogicalDevice[uart]);
    if (placement.active && port >= placement.base && port < placement.base + kUartRegisters) {
      *offset = port - placement.base;
      return uarts_[uart].get();
    }
  }
  return nullptr;
}

// A line-status read while the transmitter is busy cannot see a change
// before the UART's next event, however often the guest polls, so the read
// completes at that event (docs/cost-model.md, event-driven waits).
std::uint8_t Bus::ReadUart(Uart16550& uart, unsigned reg) {
  if (eventDrivenWaits_ && reg == Uart16550::kLineStatusRegister) {
    if (const auto next = uart.NextLineStatusChange(clock_.Now())) {
      clock_.AdvanceTo(*next);
    }
  }
  return uart.Read(reg, clock_.Now());
}

// ---- Port I/O -------------------------------------------------------------

// PCI devices decode positively and come first; then the platform
// controller's own ports; then what the LPC bridge forwards.
std::optional<std::uint8_t> Bus::PortReadByte(std::uint16_t port) {
  if (const auto reg = PciSerialRegister(true, port)) {
    return *reg < kUartRegisters ? ReadUart(*uarts_[kUartPci], *reg) : 0;
  }
  if (port == PORT_CMOS_INDEX || port == PORT_CMOS_DATA) {
    return cmos_.Read(port - PORT_CMOS_INDEX);
  }
  if (port == PORT_DELAY) {
    return 0;
  }
  if ((port == PORT_SUPER_IO_INDEX || port == PORT_SUPER_IO_DATA) && LpcForwarded(port)) {
    return superIo_.Read(port - PORT_SUPER_IO_INDEX);
  }
  unsigned offset = 0;
  if (Uart16550* uart = LpcUartAt(port, &offset)) {
    return ReadUart(*uart, offset);
  }
  return std::nullopt;
}

bool Bus::PortWriteByte(std::uint16_t port, std::uint8_t value) {
  const std::uint64_t now = clock_.Now();
  if (const auto reg = PciSerialRegister(true, port)) {
    if (*reg < kUartRegisters) {
      uarts_[kUartPci]->Write(*reg, value, now);
    }
    return true;
  }
  if (port == PORT_CMOS_INDEX || port == PORT_CMOS_DATA) {
    cmos_.Write(port - PORT_CMOS_INDEX, value);
    return true;
  }
  if (port == PORT_DELAY) {
    return true;
  }
  if ((port == PORT_SUPER_IO_INDEX || port == PORT_SUPER_IO_DATA) && LpcForwarded(port)) {
    superIo_.Write(port - PORT_SUPER_IO_INDEX, value);
    return true;
  }
  unsigned offset = 0;
  if (Uart16550* uart = LpcUartAt(port, &offset)) {
    uart->Write(offset, value, now);
    return true;
  }
  return false;
}

std::uint64_t Bus::IoRead(std::uint16_t port, unsigned width) {
  ++ioAccesses_;
  clock_.PortAccess();
  if (port == PORT_CONFIG_ADDRESS && width == 4) {
    return configAddress_;
  }
  if (port >= PORT_CONFIG_DATA && port < PORT_CONFIG_DATA + 4 && (port & 3) + width <= 4 &&
      (configAddress_ & CONFIG_ENABLE)) {
    return ConfigRead(FromConfigAddress(configAddress_, port), width);
  }
  // Everything else is byte-wide: wider cycles reach consecutive ports.
  std::uint64_t value = 0;
  bool claimed = false;
  for (unsigned byte = 0; byte < width; ++byte) {
    const auto answer = PortReadByte(static_cast<std::uint16_t>(port + byte));
    claimed = claimed || answer.has_value();
    value |= static_cast<std::uint64_t>(answer.value_or(0xFF)) << (8 * byte);
  }
  if (!claimed) {
    ++undecodedIo_;
  }
  return value;
}

void Bus::IoWrite(std::uint16_t port, unsigned width, std::uint64_t value) {
  ++ioAccesses_;
  clock_.PortAccess();
  if (port == PORT_CONFIG_ADDRESS && width == 4) {
    configAddress_ = static_cast<std::uint32_t>(value);
    return;
  }
  if (port >= PORT_CONFIG_DATA && port < PORT_CONFIG_DATA + 4 && (port & 3) + width <= 4 &&
      (configAddress_ & CONFIG_ENABLE)) {
    ConfigWrite(FromConfigAddress(configAddress_, port), width, static_cast<std::uint32_t>(value));
    return;
  }
  if (port == PORT_SIGNAL_BYTE || port == PORT_SIGNAL_WORD) {
    signals_.push_back({port, static_cast<std::uint8_t>(width), value & AllOnes(width), clock_.Now()});
    return;
  }
  bool claimed = false;
  for (unsigned byte = 0; byte < width; ++byte) {
    claimed = PortWriteByte(static_cast<std::uint16_t>(port + byte), static_cast<std::uint8_t>(value >> (8 * byte))) ||
              claimed;
  }
  if (!claimed) {
    ++undecodedIo_;
  }
}

// ---- Memory-mapped I/O ----------------------------------------------------

std::optional<std::uint8_t> Bus::MemoryReadByte(std::uint64_t address) {
  if (const auto window = registerWindow_.WindowBase();
      window && address >= *window && address < *window + kRegisterWindowSize) {
    return registerWindow_.WindowReadByte(static_cast<std::uint32_t>(address - *window));
  }
  if (const auto reg = PciSerialRegister(false, address)) {
    return *reg < kUartRegisters ? ReadUart(*uarts_[kUartPci], *reg) : 0;
  }
  return std::nullopt;
}

bool Bus::MemoryWriteByte(std::uint64_t address, std::uint8_t value) {
  if (const auto window = registerWindow_.WindowBase();
      window && address >= *window && address < *window + kRegisterWindowSize) {
    registerWindow_.WindowWriteByte(static_cast<std::uint32_t>(address - *window), value);
    return true;
  }
  if (const auto reg = PciSerialRegister(false, address)) {
    if (*reg < kUartRegisters) {
      uarts_[kUartPci]->Write(*reg, value, clock_.Now());
    }
    return true;
  }
  return false;
}

std::uint64_t Bus::MmioRead(std::uint64_t address, unsigned width) {
  ++mmioAccesses_;
  clock_.MmioAccess();
  if (address >= PCIE_WINDOW_BASE && address + width <= PCIE_WINDOW_BASE + PCIE_WINDOW_SIZE) {
    const ConfigTarget at = FromWindowOffset(address - PCIE_WINDOW_BASE);
    if (width <= 4) {
      return ConfigRead(at, width);
    }
    // A quadword is two dword cycles.
    const ConfigTarget high{at.bus, at.device, at.function, static_cast<std::uint16_t>((at.reg + 4) & 0xFFF)};
    return ConfigRead(at, 4) | static_cast<std::uint64_t>(ConfigRead(high, 4)) << 32;
  }
  std::uint64_t value = 0;
  bool claimed = false;
  for (unsigned byte = 0; byte < width; ++byte) {
    const auto answer = MemoryReadByte(address + byte);
    claimed = claimed || answer.has_value();
    value |= static_cast<std::uint64_t>(answer.value_or(0xFF)) << (8 * byte);
  }
  if (!claimed) {
    ++undecodedMmio_;
  }
  return value;
}

void Bus::MmioWrite(std::uint64_t address, unsigned width, std::uint64_t value) {
  ++mmioAccesses_;
  clock_.MmioAccess();
  if (address >= PCIE_WINDOW_BASE && address + width <= PCIE_WINDOW_BASE + PCIE_WINDOW_SIZE) {
    const ConfigTarget at = FromWindowOffset(address - PCIE_WINDOW_BASE);
    if (width <= 4) {
      ConfigWrite(at, width, static_cast<std::uint32_t>(value));
      return;
    }
    const ConfigTarget high{at.bus, at.device, at.function, static_cast<std::uint16_t>((at.reg + 4) & 0xFFF)};
    ConfigWrite(at, 4, static_cast<std::uint32_t>(value));
    ConfigWrite(high, 4, static_cast<std::uint32_t>(value >> 32));
    return;
  }
  bool claimed = false;
  for (unsigned byte = 0; byte < width; ++byte) {
    claimed = MemoryWriteByte(address + byte, static_cast<std::uint8_t>(value >> (8 * byte))) || claimed;
  }
  if (!claimed) {
    ++undecodedMmio_;
  }
}

}  // namespace qv::emu
