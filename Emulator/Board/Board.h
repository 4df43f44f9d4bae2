// The emulated board: the platform controller's PCI functions, the LPC bus
// with its Super I/O, two 16550 UARTs, CMOS, the signal and delay ports, an
// optional PCI-to-PCI bridge topology with a PCI 16550, and the emulated
// clock that every access advances.
//
// The processor wrapper hands every port and memory-mapped access here. All
// times are picoseconds of emulated time; nothing reads the host clock, so a
// run's boot time and line use are the same figures on every host.
#pragma once
#include "Emulator/Board/BoardFacts.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::emu {

// What each kind of event costs on the emulated clock (docs/cost-model.md).
struct CostModel {
  std::uint64_t picosecondsPerInstruction = 1'000;     // 1 ns: ~1 IPC at 1 GHz
  std::uint64_t picosecondsPerPortAccess = 1'000'000;  // 1 us: an LPC I/O cycle, with
                                                       // the platform controller's bridging
  std::uint64_t picosecondsPerMmioAccess = 100'000;    // 100 ns: an uncached read or
                                                       // write to the platform controller
  // A UART line-status read while the transmitter is busy completes at the
  // UART's next event (docs/cost-model.md). Off, every poll is a bus cycle.
  bool eventDrivenWaits = true;
};

// The modem-status inputs a UART's cable brings in (16550 datasheet, MSR
// bits 4 and 5) from an emulated time on.
struct ModemLinesChange {
  std::uint64_t picoseconds = 0;
  bool clearToSend = true;  // CTS: the far end is ready
  bool dataSetReady = true;  // DSR: a cable and a powered far end
  bool operator==(const ModemLinesChange&) const = default;
};

// Line settings a UART has when the board starts (earlier firmware, or reset),
// and its modem-status inputs over the run.
struct UartConfig {
  std::uint8_t lineControl = 0x00;  // LCR (DLAB included)
  std::uint16_t divisor = 12;       // DLM:DLL; 0 counts as 65536 (16550 datasheet: DLL/DLM)
  bool fifoEnabled = false;         // FCR bit 0 as left by earlier firmware
  bool clearToSend = true;          // CTS at the start: a cable whose far end is ready
  bool dataSetReady = true;         // DSR at the start
  std::vector<ModemLinesChange> modemChanges{};  // later levels, in time order
};

// A Super I/O logical device's registers when the board starts.
struct SuperIoDeviceConfig {
  std::uint8_t activate = 0x00;  // register 0x30; only exactly 0x01 counts as active
  std::uint16_t base = 0x0000;   // registers 0x60 (high byte) and 0x61 (low byte)
  std::uint8_t irq = 0x00;       // register 0x70
};

// The board's UARTs by index: 0 is Super I/O logical device 3 (the driver
// places it at 0x3F8), 1 is logical device 2 (0x2F8), 2 is the PCI 16550 of
// the optional topology.
inline constexpr unsigned kUartComA = 0;
inline constexpr unsigned kUartComB = 1;
inline constexpr unsigned kUartPci = 2;
inline constexpr std::array<std::uint8_t, 2> kSuperIoUartLogicalDevice = {3, 2};

struct PciAddress {
  std::uint8_t bus = 0;
  std::uint8_t device = 0;
  std::uint8_t function = 0;
  bool operator==(const PciAddress&) const = default;
};

// A generic PCI-to-PCI bridge (type 1 header, PCI-to-PCI Bridge Architecture
// 1.2, 3.2). `location.bus` names the bus it sits on (0, or another
// bridge's behindBus); configuration cycles reach the bus behind it under
// whatever numbers its secondary/subordinate registers hold at the time.
struct PciBridgeConfig {
  PciAddress location{0, 28, 0};
  std::uint16_t vendorId = 0x5156;
  std::uint16_t deviceId = 0x0B01;
  std::uint16_t command = 0x0000;   // 0x04: bit 0 I/O, bit 1 memory forwarding
  std::uint8_t secondaryBus = 0;    // 0x19
  std::uint8_t subordinateBus = 0;  // 0x1A
  // The number by which this configuration names the bus behind the bridge
  // (what the functions there give as location.bus); 0: secondaryBus. Set
  // it to start a bridge with unprogrammed (0) or stray bus numbers.
  std::uint8_t behindBus = 0;
  std::uint8_t ioBase = 0xF1;           // 0x1C: bits 7:4 address 15:12, bits 3:0 type (1: 32-bit)
  std::uint8_t ioLimit = 0x01;          // 0x1D: base above limit means closed
  std::uint16_t ioBaseUpper = 0x0000;   // 0x30
  std::uint16_t ioLimitUpper = 0x0000;  // 0x32
  std::uint16_t memoryBase = 0xFFF0;    // 0x20: bits 15:4 address 31:20
  std::uint16_t memoryLimit = 0x0000;   // 0x22
  std::uint16_t pmcsrOffset = 0;        // power-management control/status register; 0: none
  std::uint8_t powerState = 0;          // PMCSR bits 1:0 (0 = D0, 3 = D3hot)
  bool noSoftReset = true;              // PMCSR bit 3; clear: D3hot to D0 resets the configuration
};

// A PCI 16550 (class 07:00:02) whose registers sit behind one BAR.
struct PciSerialConfig {
  PciAddress location{1, 0, 0};  // location.bus: 0 or the behindBus of the bridge in front
  std::uint16_t vendorId = 0x5156;
  std::uint16_t deviceId = 0x0C50;
  bool memoryBar = false;            // BAR type: I/O (bit 0 = 1) or 32-bit memory
  std::uint8_t barIndex = 0;         // which of BAR0..BAR5 holds the registers; others read 0
  std::uint32_t barValue = 0;        // initial address bits; 0 = empty BAR
  std::uint32_t barSize = 8;         // power of two: >= 4 for I/O, >= 16 for memory
  std::uint32_t registerStride = 1;  // bytes from one UART register to the next
  std::uint16_t command = 0x0000;    // 0x04
  std::uint16_t pmcsrOffset = 0x44;  // PMCSR; its capability header sits 4 bytes below; 0: none
  std::uint8_t powerState = 0;       // PMCSR bits 1:0
  bool noSoftReset = true;           // PMCSR bit 3; clear: D3hot to D0 resets the configuration and the UART
  UartConfig uart;
};

inline std::uint8_t BehindBus(const PciBridgeConfig& bridge) {
  return bridge.behindBus != 0 ? bridge.behindBus : bridge.secondaryBus;
}

struct PciTopologyConfig {
  std::vector<PciBridgeConfig> bridges;
  std::optional<PciSerialConfig> serial;
};

// Everything a scenario can set about the board.
struct BoardConfig {
  CostModel cost;

  // Host bridge 0:0.0.
  std::uint16_t hostBridgeVendorId = 0x5156;
  std::uint16_t hostBridgeDeviceId = 0x0A00;
  std::uint8_t hostBridgeRegisterFC = 0x00;

  // LPC bridge 0:31.0: I/O decode ranges (0x80) and enables (0x82). The
  // board may start with decoding already on, as earlier firmware left it.
  std::uint16_t lpcVendorId = 0x5156;
  std::uint16_t lpcDeviceId = 0x0A1F;
  std::uint16_t lpcDecodeRanges = 0x0000;
  std::uint16_t lpcDecodeEnables = 0x0000;

  // Register-window function 0:31.1: BAR0, or hidden (all config reads
  // answer all ones and the window is not decoded).
  std::uint16_t registerWindowVendorId = 0x5156;
  std::uint16_t registerWindowDeviceId = 0x0A20;
  std::optional<std::uint32_t> registerWindowBar = 0xFD000000u;
  std::uint32_t registerWindowDecodeRangesCopy = 0x00000000;   // window + 0xEF2770
  std::uint32_t registerWindowDecodeEnablesCopy = 0x00000000;  // window + 0xEF2774

  // Super I/O (configuration port 0x4E/0x4F) and its two UARTs, by UART index.
  std::array<SuperIoDeviceConfig, 2> superIoUarts{};
  std::array<UartConfig, 2> uarts{};

  std::array<std::uint8_t, 128> cmos{};

  PciTopologyConfig pci;  // empty: no bridges, no PCI 16550

  // Decode values the driver's bring-up writes; scenarios use them for
  // "decoding already on".
  static constexpr std::uint16_t kLpcDecodeRangesOn = board::kLpcDecodeRangesOn;
  static constexpr std::uint16_t kLpcDecodeEnablesOn = board::kLpcDecodeEnablesOn;
};

// Empty when the configuration is usable; otherwise one message naming the
// first bad field (e.g. "pci.serial.barSize: 12 is not a power of two").
std::optional<std::string> ValidateBoardConfig(const BoardConfig& config);

struct MemoryRegion {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  bool operator==(const MemoryRegion&) const = default;
};

// A write to a signal port (0xCB0 or 0xE8), at the emulated time it completed.
struct Signal {
  std::uint16_t port = 0;
  std::uint8_t width = 0;  // bytes
  std::uint64_t value = 0;
  std::uint64_t picoseconds = 0;
  bool operator==(const Signal&) const = default;
};

// A byte as it went out on a UART's transmit line: when its start bit
// began, and the line settings in force when it was written to THR.
struct UartFrame {
  std::uint8_t value = 0;
  std::uint64_t start = 0;       // picoseconds
  std::uint8_t lineControl = 0;  // LCR: word length, stop bits, parity
  std::uint16_t divisor = 0;     // DLM:DLL
  bool operator==(const UartFrame&) const = default;
};

// A UART's programmed state, for reports.
struct UartRegisters {
  std::uint8_t lineControl = 0;
  std::uint16_t divisor = 0;
  bool fifoEnabled = false;
  bool fifo64 = false;
  std::uint8_t interruptEnable = 0;
  std::uint8_t modemControl = 0;
  std::uint64_t characterPicoseconds = 0;  // one frame at the current settings
};

// A function of the PCI topology as it stands, for reports.
struct PciFunctionRegisters {
  std::uint16_t command = 0;
  std::uint8_t powerState = 0;      // PMCSR bits 1:0 (0 without the capability)
  std::uint8_t secondaryBus = 0;    // bridges: 0x19
  std::uint8_t subordinateBus = 0;  // bridges: 0x1A
  std::uint32_t barAddress = 0;     // the PCI 16550: its BAR's address bits, 0 while empty
};

struct BoardParts;  // the clock, the bus and the devices (BoardParts.h)

class Board {
 public:
  // Throws std::invalid_argument with ValidateBoardConfig's message when
  // the configuration is not usable.
  explicit Board(const BoardConfig& config);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Port I/O; width in bytes: 1, 2 or 4. Undecoded reads answer all ones
  // (of the width) and undecoded writes are dropped; both are counted.
  std::uint64_t IoRead(std::uint16_t port, unsigned width);
  void IoWrite(std::uint16_t port, unsigned width, std::uint64_t value);

  // Memory-mapped I/O; width 1, 2, 4 or 8. Addresses nothing decodes read
  // all ones and drop writes, and are counted like the others.
  std::uint64_t MmioRead(std::uint64_t address, unsigned width);
  void MmioWrite(std::uint64_t address, unsigned width, std::uint64_t value);

  // The ranges the processor must route here: the PCI Express window
  // 0x80000000 (256 MiB), the 0:31.1 register window (16 MiB, unless
  // hidden) and a memory BAR of the PCI 16550 once it holds an address.
  // BAR writes can move them: MmioLayoutVersion() changes whenever the
  // result of MmioRegions() may have changed.
  std::vector<MemoryRegion> MmioRegions() const;
  std::uint64_t MmioLayoutVersion() const;

  void AddGuestInstructions(std::uint64_t count);
  std::uint64_t NowPicoseconds() const;

  // UART index: kUartComA, kUartComB, kUartPci (the last only with a PCI
  // 16550 configured). An index without a UART yields "" / 0.
  unsigned UartCount() const;
  std::string UartText(unsigned index) const;                 // every byte accepted into THR
  std::vector<UartFrame> UartFrames(unsigned index) const;    // the same bytes with their line timing
  std::uint64_t UartBusyPicoseconds(unsigned index) const;    // line time of those bytes
  std::uint64_t UartIdleAtPicoseconds(unsigned index) const;  // when the last one has left
  std::uint64_t UartOverruns(unsigned index) const;           // THR writes dropped, FIFO full
  UartRegisters UartState(unsigned index) const;

  const std::vector<Signal>& Signals() const;

  // The topology's bridges (in configuration order) and its PCI 16550 as
  // they stand; reading them is no bus access.
  std::vector<PciFunctionRegisters> PciBridgeRegisters() const;
  std::optional<PciFunctionRegisters> PciSerialRegisters() const;

  std::uint64_t IoAccessCount() const;
  // What answers at `port` now, for messages ("LSR of the UART at 0x3F8"); "" for nothing.
  std::string PortName(std::uint16_t port) const;
  std::uint64_t MmioAccessCount() const;
  std::uint64_t UndecodedIoCount() const;
  std::uint64_t UndecodedMmioCount() const;

 private:
  std::unique_ptr<BoardParts> parts_;
};

}  // namespace qv::emu
