// Everything one run produced, gathered once at its end for the summary,
// the JSON report, the trace and the table files.
#pragma once

#include <Cpu/Cpu.h>
#include <Emulator/Board/Board.h>
#include <Firmware/Firmware.h>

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
  uint8_t width = 1;         // bytes
  uint64_t address = 0;
  uint64_t value = 0;
  uint64_t rip = 0;          // the guest instruction that made it
};

struct BreakpointHit {
  uint64_t address = 0;
  uint64_t picoseconds = 0;
};

struct ImageSummary {
  std::string path;
  uint64_t base = 0;
  uint64_t size = 0;
  uint64_t preferredBase = 0;
  uint64_t entry = 0;
  uint64_t relocations = 0;
};

struct RunResult {
  std::string scenarioPath;
  ImageSummary image;

  StopKind stop = StopKind::Fault;
  std::string stopMessage;
  std::optional<uint64_t> status;  // the entry's result, when it returned

  std::array<std::string, 2> uartText;  // 0: 0x3F8, 1: 0x2F8
  std::array<uint64_t, 2> uartBusyPicoseconds{};  // line time of every byte accepted
  std::array<uint64_t, 2> uartIdleAtPicoseconds{};  // when the last byte has left
  std::vector<InstalledTable> tables;
  std::vector<ProtocolEntry> imageHandleProtocols;
  std::vector<BreakpointHit> breakpoints;
  std::vector<Signal> signals;
  std::vector<PoolBlock> poolLeaks;
  std::vector<FirmwareNote> notes;
  std::vector<ServiceCallRecord> calls;
  uint64_t entryTpl = 0;
  uint64_t exitTpl = 0;

  uint64_t ioAccesses = 0;
  uint64_t mmioAccesses = 0;
  uint64_t guestInstructions = 0;
  uint64_t emulatedPicoseconds = 0;
  std::vector<TraceEntry> trace;  // filled only when asked for

  // 0: the image returned; 3: it faulted or hung.
  int ExitCode() const { return stop == StopKind::Returned ? 0 : 3; }
  // Line time spent before the image returned: bytes still queued when the
  // run ended go out after it.
  uint64_t UartBusyDuringRun(unsigned index) const {
    uint64_t pending = uartIdleAtPicoseconds[index] > emulatedPicoseconds
                           ? uartIdleAtPicoseconds[index] - emulatedPicoseconds
                           : 0;
    return uartBusyPicoseconds[index] > pending ? uartBusyPicoseconds[index] - pending : 0;
  }
  // The assertion report lines ("ASSERT [...] ...") of UART 0x3F8's text.
  std::vector<std::string> AssertionReports() const;
};

inline constexpr std::array<const char*, 2> kUartNames = {"0x3F8", "0x2F8"};

}  // namespace qv::emu
