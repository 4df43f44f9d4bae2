// What the QEMU loader wrote on the debug console (docs/qemu.md), read
// back into plain values and then into the emulator's RunResult, so the
// summary and the JSON report have the same shape as `run`'s.
#pragma once

#include <Report/RunResult.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::emu::qemu {

struct LoaderTable {
  uint64_t key = 0;
  std::vector<uint8_t> bytes;
};

struct LoaderService {
  std::string name;
  uint64_t calls = 0;
  uint64_t injected = 0;
  bool provided = true;
};

struct LoaderFault {
  uint64_t vector = 0;
  uint64_t errorCode = 0;
  uint64_t rip = 0;
  uint64_t cr2 = 0;
};

struct LoaderReport {
  bool complete = false;  // the end line was read
  uint32_t pciExpressId = 0;
  uint32_t cmosPrintLevel = 0;
  ImageSummary image;
  std::optional<uint64_t> status;
  uint64_t exitTpl = 0;
  std::vector<LoaderTable> tables;
  std::vector<uint64_t> breakpoints;
  uint64_t breakpointCount = 0;
  std::vector<PoolBlock> poolLeaks;
  std::vector<Guid> imageProtocols;
  std::vector<LoaderService> services;
  std::optional<LoaderFault> fault;
  std::optional<std::string> loaderError;
};

// Parses the debug console's text from the "qv-report begin" line on
// (whatever the legacy BIOS wrote before it is skipped). Throws
// InputError naming the line for a malformed report; a report without its
// end line comes back with complete == false.
LoaderReport ParseLoaderReport(const std::string& debugConsole);

// "processor exception 14 (page fault), error code 0x2, at 0x..., CR2 0x..."
std::string DescribeFault(const LoaderFault& fault);

// The run as the emulator's reports show one. Entry TPL is the loader's
// TPL_APPLICATION.
RunResult ToRunResult(const LoaderReport& report, std::array<std::string, 2> uartText);

}  // namespace qv::emu::qemu
