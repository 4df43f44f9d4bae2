#include "Emulator/Board/Board.h"

#include <stdexcept>

#include "Emulator/Board/Bus.h"

namespace qv::emu {
namespace {

void CheckWidth(const char* operation, unsigned width, unsigned widest) {
  if (width == 1 || width == 2 || width == 4 || (widest == 8 && width == 8)) {
    return;
  }
  throw std::invalid_argument(std::string(operation) + ": unsupported access width " + std::to_string(width));
}

}  // namespace

Board::Board(const BoardConfig& config) {
  if (const auto problem = ValidateBoardConfig(config)) {
    throw std::invalid_argument("board configuration: " + *problem);
  }
  bus_ = std::make_unique<Bus>(config);
}

Board::~Board() = default;

std::uint64_t Board::IoRead(std::uint16_t port, unsigned width) {
  CheckWidth("IoRead", width, 4);
  return bus_->IoRead(port, width);
}

void Board::IoWrite(std::uint16_t port, unsigned width, std::uint64_t value) {
  CheckWidth("IoWrite", width, 4);
  bus_->IoWrite(port, width, value);
}

std::uint64_t Board::MmioRead(std::uint64_t address, unsigned width) {
  CheckWidth("MmioRead", width, 8);
  return bus_->MmioRead(address, width);
}

void Board::MmioWrite(std::uint64_t address, unsigned width, std::uint64_t value) {
  CheckWidth("MmioWrite", width, 8);
  bus_->MmioWrite(address, width, value);
}

std::vector<MemoryRegion> Board::MmioRegions() const { return bus_->MmioRegions(); }
std::uint64_t Board::MmioLayoutVersion() const { return bus_->MmioLayoutVersion(); }

void Board::AddGuestInstructions(std::uint64_t count) { bus_->Clock().Instructions(count); }
std::uint64_t Board::NowPicoseconds() const { return bus_->Clock().Now(); }

unsigned Board::UartCount() const { return bus_->UartCount(); }

std::string Board::UartText(unsigned index) const {
  const auto* uart = bus_->Uart(index);
  return uart ? uart->State().text : std::string();
}

std::vector<UartFrame> Board::UartFrames(unsigned index) const {
  const auto* uart = bus_->Uart(index);
  return uart ? uart->State().sent : std::vector<UartFrame>();
}

std::uint64_t Board::UartBusyPicoseconds(unsigned index) const {
  const auto* uart = bus_->Uart(index);
  return uart ? uart->State().busyPicoseconds : 0;
}

std::uint64_t Board::UartIdleAtPicoseconds(unsigned index) const {
  const auto* uart = bus_->Uart(index);
  return uart ? uart->State().lineFreeAt : 0;
}

std::uint64_t Board::UartOverruns(unsigned index) const {
  const auto* uart = bus_->Uart(index);
  return uart ? uart->State().overruns : 0;
}

UartRegisters Board::UartState(unsigned index) const {
  const auto* uart = bus_->Uart(index);
  return uart ? uart->Registers() : UartRegisters{};
}

const std::vector<Signal>& Board::Signals() const { return bus_->Signals(); }

std::vector<PciFunctionRegisters> Board::PciBridgeRegisters() const {
  std::vector<PciFunctionRegisters> registers;
  for (const PciToPciBridge* bridge : bus_->PciBridges()) {
    registers.push_back(
        {bridge->State().command, bridge->Power().PowerState(), bridge->SecondaryBus(), bridge->SubordinateBus(), 0});
  }
  return registers;
}

std::optional<PciFunctionRegisters> Board::PciSerialRegisters() const {
  const PciSerial* serial = bus_->PciSerialFunction();
  if (serial == nullptr) {
    return std::nullopt;
  }
  const auto placed = serial->Placed();
  return PciFunctionRegisters{serial->State().command, serial->Power().PowerState(), 0, 0,
                              placed ? static_cast<std::uint32_t>(placed->base) : 0u};
}

std::uint64_t Board::IoAccessCount() const { return bus_->IoAccesses(); }
std::string Board::PortName(std::uint16_t port) const { return bus_->PortName(port); }
std::uint64_t Board::MmioAccessCount() const { return bus_->MmioAccesses(); }
std::uint64_t Board::UndecodedIoCount() const { return bus_->UndecodedIo(); }
std::uint64_t Board::UndecodedMmioCount() const { return bus_->UndecodedMmio(); }

}  // namespace qv::emu
