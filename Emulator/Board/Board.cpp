#include "Emulator/Board/Board.h"

#include <stdexcept>

#include "Emulator/Board/BoardParts.h"

namespace qv::emu {
namespace {

// widest is 4 for ports and 8 for memory, so 8 passes only for memory accesses. A width such as 0
// or 3 throws before the Bus counts the access or charges time for it.
void CheckWidth(const char* operation, unsigned width, unsigned widest) {
  if (width == 1 || width == 2 || width == 4 || (widest == 8 && width == 8)) {
    return;
  }
  throw std::invalid_argument(std::string(operation) + ": unsupported access width " + std::to_string(width));
}

const Uart16550* UartAt(const BoardParts& parts, unsigned index) {
  return index < parts.uarts.size() ? parts.uarts[index].get() : nullptr;
}

}  // namespace

Board::Board(const BoardConfig& config) {
  if (const auto problem = ValidateBoardConfig(config)) {
    throw std::invalid_argument("board configuration: " + *problem);
  }
  parts_ = std::make_unique<BoardParts>(config);
}

// Defined here because Bus is a complete type in this file; the header only declares it, and
// unique_ptr cannot delete an incomplete type.
Board::~Board() = default;

std::uint64_t Board::IoRead(std::uint16_t port, unsigned width) {
  CheckWidth("IoRead", width, 4);
  return parts_->bus.Read(AddressSpace::kIo, port, width);
}

void Board::IoWrite(std::uint16_t port, unsigned width, std::uint64_t value) {
  CheckWidth("IoWrite", width, 4);
  parts_->bus.Write(AddressSpace::kIo, port, width, value);
}

std::uint64_t Board::MmioRead(std::uint64_t address, unsigned width) {
  CheckWidth("MmioRead", width, 8);
  return parts_->bus.Read(AddressSpace::kMemory, address, width);
}

void Board::MmioWrite(std::uint64_t address, unsigned width, std::uint64_t value) {
  CheckWidth("MmioWrite", width, 8);
  parts_->bus.Write(AddressSpace::kMemory, address, width, value);
}

std::vector<MemoryRegion> Board::MmioRegions() const { return parts_->bus.MmioRegions(); }
std::uint64_t Board::MmioLayoutVersion() const { return parts_->bus.MmioLayoutVersion(); }

void Board::AddGuestInstructions(std::uint64_t count) { parts_->clock.Instructions(count); }
std::uint64_t Board::NowPicoseconds() const { return parts_->clock.Now(); }

unsigned Board::UartCount() const { return static_cast<unsigned>(parts_->uarts.size()); }

std::string Board::UartText(unsigned index) const {
  const Uart16550* uart = UartAt(*parts_, index);
  return uart ? uart->State().text : std::string();
}

std::vector<UartFrame> Board::UartFrames(unsigned index) const {
  const Uart16550* uart = UartAt(*parts_, index);
  return uart ? uart->State().sent : std::vector<UartFrame>();
}

std::uint64_t Board::UartBusyPicoseconds(unsigned index) const {
  const Uart16550* uart = UartAt(*parts_, index);
  return uart ? uart->State().busyPicoseconds : 0;
}

std::uint64_t Board::UartIdleAtPicoseconds(unsigned index) const {
  const Uart16550* uart = UartAt(*parts_, index);
  return uart ? uart->State().lineFreeAt : 0;
}

std::uint64_t Board::UartOverruns(unsigned index) const {
  const Uart16550* uart = UartAt(*parts_, index);
  return uart ? uart->State().overruns : 0;
}

UartRegisters Board::UartState(unsigned index) const {
  const Uart16550* uart = UartAt(*parts_, index);
  return uart ? uart->Registers() : UartRegisters{};
}

const std::vector<Signal>& Board::Signals() const { return parts_->signals; }

std::vector<PciFunctionRegisters> Board::PciBridgeRegisters() const {
  std::vector<PciFunctionRegisters> registers;
  for (const auto& bridge : parts_->bridges) {
    registers.push_back(
        {bridge->State().command, bridge->Power().PowerState(), bridge->SecondaryBus(), bridge->SubordinateBus(), 0});
  }
  return registers;
}

std::optional<PciFunctionRegisters> Board::PciSerialRegisters() const {
  const PciSerial* serial = parts_->pciSerial.get();
  if (serial == nullptr) {
    return std::nullopt;
  }
  const auto placed = serial->Placed();
  return PciFunctionRegisters{serial->State().command, serial->Power().PowerState(), 0, 0,
                              placed ? static_cast<std::uint32_t>(placed->base) : 0u};
}

std::uint64_t Board::IoAccessCount() const { return parts_->bus.Accesses(AddressSpace::kIo); }
std::string Board::PortName(std::uint16_t port) const { return parts_->bus.Name(AddressSpace::kIo, port); }
std::uint64_t Board::MmioAccessCount() const { return parts_->bus.Accesses(AddressSpace::kMemory); }
std::uint64_t Board::UndecodedIoCount() const { return parts_->bus.Undecoded(AddressSpace::kIo); }
std::uint64_t Board::UndecodedMmioCount() const { return parts_->bus.Undecoded(AddressSpace::kMemory); }

}  // namespace qv::emu
