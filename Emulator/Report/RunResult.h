// Everything one run produced, gathered once at its end for the summary,
// the JSON report, the trace and the table files.
#pragma once

#include <Cpu/Cpu.h>
#include <Emulator/Board/Board.h>
#include <Firmware/FirmwareConfig.h>
#include <Firmware/Records.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::emu {

struct TraceEntry {
  uint64_t picoseconds = 0;  // when the access was issued
  bool port = true;          // port I/O, else memory-mapped
  bool write = false;
  uint8_t width = 1;  // bytes
  uint64_t address = 0;
  uint64_t value = 0;
  uint64_t rip = 0;  // the guest instruction that made it
};

// A place in the image's source, from its debug link.
struct CodeFrame {
  std::string function;
  std::string file;  // empty where the line table gives no line
  unsigned line = 0;
};

// "FixTableChecksum Quorvalin/Quorvalin.cpp:41, inlined in
// InstallBoardAcpiTables Quorvalin/Quorvalin.cpp:158, in DriverImageEntry
// Library/UefiDriverEntryPoint/DriverEntryPoint.cpp:60": innermost first.
std::string DescribeFrames(const std::vector<CodeFrame>& frames);

struct BreakpointHit {
  uint64_t address = 0;
  uint64_t picoseconds = 0;
  std::vector<CodeFrame> frames{};  // with the image's debug link: where the int3 is
};

// Line time spent before the run ended: bytes still queued at its end go
// out after it.
inline uint64_t LineBusyBefore(uint64_t end, uint64_t busyPicoseconds, uint64_t idleAtPicoseconds) {
  uint64_t pending = idleAtPicoseconds > end ? idleAtPicoseconds - end : 0;
  return busyPicoseconds > pending ? busyPicoseconds - pending : 0;
}

// A bridge of the board's PCI topology as the run left it.
struct PciBridgeReport {
  PciAddress location;
  PciFunctionRegisters registers;
};

// The PCI 16550 (UART index 2) as the run left it, with the bytes it sent.
struct PciUartReport {
  PciAddress location;
  bool ioBar = true;  // its BAR is in I/O space, else memory
  PciFunctionRegisters registers;
  std::string text;
  uint64_t busyPicoseconds = 0;
  uint64_t idleAtPicoseconds = 0;
  std::vector<UartFrame> frames;  // the same bytes as text, with their line timing
};

// A memory-safety fault the guards caught: at the faulting instruction
// (a guard page, a protected section, page 0) or at FreePool (a double or
// invalid free, written slack).
struct MemoryFault {
  // "heap-overflow", "heap-underflow", "use-after-free", "double-free",
  // "invalid-free", "null-access", "stack-overflow", "write-to-code",
  // "write-to-read-only", "write-to-firmware-table", "execute-from-data"
  std::string kind;
  std::string access;  // "read", "write", "fetch", "free", or "return" (slack found written when the entry returned)
  unsigned width = 0;  // bytes of the access (0 for a free, and on QEMU, whose page faults do not say)
  uint64_t address = 0;
  uint64_t rip = 0;     // the faulting instruction, or the return address of `service`'s call
  std::string service;  // the firmware service that made the access for the image (FreePool, CopyMem...)
  std::optional<uint64_t> imageOffset;  // rip in the image
  std::string function;                 // from the image's debug link, when there is one: the innermost
  std::string file;                     // function, inlined or not, and its line
  unsigned line = 0;
  std::vector<CodeFrame> frames{};      // that function, then each it was inlined into (addr2line -i)
  std::optional<PoolBlock> buffer;  // the pool buffer the access belongs to
  int64_t bufferOffset = 0;         // address - buffer start
  std::string table;                // the firmware table the access was refused in ("the HOB list")
};

// Where a run that ran out of its instruction budget was, and what it was
// waiting on: the port most of its last accesses read, when one was.
struct HangPlace {
  uint64_t rip = 0;                     // the instruction the budget ran out at
  std::optional<uint64_t> imageOffset;  // rip in the image
  std::vector<CodeFrame> frames{};      // from the debug link: innermost first
  std::string message;                  // the processor's stop message
  std::optional<uint16_t> port;         // polled
  std::string portName;                 // "LSR of the UART at 0x3F8"
  unsigned reads = 0;                   // of the last `of` accesses, reads of `port`
  unsigned of = 0;
  uint64_t everyPicoseconds = 0;        // emulated time from one read to the next
  std::optional<uint64_t> sameValue;    // every read gave it
};

// The stop message of a hang: the processor's, the place, and the polling:
// "...; in SerialPortWrite Library/SerialConsole/SerialConsole.cpp:90, ...;
// polling port 0x3FD (LSR of the UART at 0x3F8): 64 of the last 64
// accesses read it, one every 1.000 us, each 0x00".
std::string DescribeHang(const HangPlace& hang);

// "heap-overflow: write of 1 byte at 0x... (offset 24 in the 24-byte buffer
// AllocatePool made for 0x...) at instruction 0x... (image +0x...)"
std::string DescribeMemoryFault(const MemoryFault& fault);

struct RunResult {
  std::string scenarioPath;
  ImageSummary image;

  StopKind stop = StopKind::Fault;
  std::string stopMessage;
  std::optional<uint64_t> status;  // the entry's result, when it returned

  std::array<std::string, 2> uartText;               // 0: 0x3F8, 1: 0x2F8
  std::array<std::vector<UartFrame>, 2> uartFrames;  // the same bytes with their line timing
  std::array<uint64_t, 2> uartBusyPicoseconds{};     // line time of every byte accepted
  std::array<uint64_t, 2> uartIdleAtPicoseconds{};   // when the last byte has left
  std::vector<PciBridgeReport> pciBridges;           // empty without a PCI topology
  std::optional<PciUartReport> pciUart;              // only when the board has a PCI 16550
  std::vector<InstalledTable> tables;
  std::vector<ProtocolEntry> imageHandleProtocols;
  std::optional<DebugMaskReading> debugMask;  // GetDebugMask after the entry, whenever the protocol was there
  std::vector<AfterEntryCall> afterEntryCalls;  // the scenario's, in order
  std::vector<AfterEntryOutcome> afterEntry;    // what came of them; fewer when the run stopped first
  std::vector<BreakpointHit> breakpoints;
  std::vector<Signal> signals;
  std::vector<PoolBlock> poolLeaks;
  std::vector<FirmwareNote> notes;
  std::vector<ServiceCallRecord> calls;
  std::vector<DispatchedDriver> dispatch;  // the dispatcher's drivers; empty when the image was called directly
  uint64_t dispatchPasses = 0;
  uint64_t entryTpl = 0;
  uint64_t exitTpl = 0;

  uint64_t ioAccesses = 0;
  uint64_t mmioAccesses = 0;
  uint64_t guestInstructions = 0;
  // With MachineOptions::coverage: the image offset of every instruction
  // that ran, sorted, with the times it ran.
  std::vector<std::pair<uint64_t, uint64_t>> executed;
  // and each conditional jump of the image that ran, its address an image offset.
  std::vector<Cpu::Branch> branches;
  uint64_t emulatedPicoseconds = 0;
  uint64_t maxStackBytes = 0;  // below the entry's stack pointer (Cpu::StackDepth)
  PoolUse pool;
  std::vector<TraceEntry> trace;                // filled only when asked for, up to the scenario's trace_limit
  uint64_t traceDropped = 0;                    // accesses past trace_limit, not in `trace`
  std::vector<ServiceFailure> unfiredFailures;  // scenario failures whose call never came
  bool guards = false;                          // the run had guard pages
  std::optional<MemoryFault> memoryFault;
  std::optional<HangPlace> hang;  // the run ran out of its instruction budget
  std::vector<std::string> protectedSections;    // "NAME ACCESS" ("headers r--", ".text r-x"), as applied
  std::vector<std::string> unprotectedSections;  // "NAME: reason", sections no protection could apply to
  std::vector<std::string> readOnlyTables;       // firmware tables made read-only ("the HOB list"), in order

  // 0: the image returned (and any after-entry calls); 3: it faulted or hung; 5: its entry was never called.
  int ExitCode() const {
    return stop == StopKind::Returned ? 0 : stop == StopKind::NotStarted ? kExitNotStarted : 3;
  }
  static constexpr int kExitNotStarted = 5;
  // Line time spent before the image returned.
  uint64_t UartBusyDuringRun(unsigned index) const {
    return LineBusyBefore(emulatedPicoseconds, uartBusyPicoseconds[index], uartIdleAtPicoseconds[index]);
  }
  uint64_t PciUartBusyDuringRun() const {
    return pciUart ? LineBusyBefore(emulatedPicoseconds, pciUart->busyPicoseconds, pciUart->idleAtPicoseconds) : 0;
  }
  // The assertion report lines ("ASSERT [...] ...") of UART 0x3F8's text.
  std::vector<std::string> AssertionReports() const;
};

inline constexpr std::array<const char*, 2> kUartNames = {"0x3F8", "0x2F8"};
inline constexpr const char* kPciUartName = "pci";  // the PCI 16550's key in the report's "uart"

// The failures of `failures` that `calls` never reached: fewer calls of the
// service than the failure's call number.
// An injected failure that fired: the call, counted among its service's
// calls from 1, the status it returned and who called.
struct FiredFailure {
  std::string service;
  uint64_t call = 0;
  uint64_t status = 0;
  uint64_t caller = 0;
};
std::vector<FiredFailure> FiredFailures(const std::vector<ServiceCallRecord>& calls);

std::vector<ServiceFailure> UnfiredFailures(const std::vector<ServiceFailure>& failures,
                                            const std::vector<ServiceCallRecord>& calls);

// "BUS:DEVICE.FUNCTION" in decimal, as scenarios write it: "1:0.0".
std::string PciLocationText(const PciAddress& location);

// "returned", "fault", "hang" or "not-started", as the summary and the JSON report write it.
const char* StopName(StopKind kind);

}  // namespace qv::emu
