// What the host passes on the kernel command line (docs/qemu.md), after
// the marker word `qv-scenario`:
//   cmos-print-level=0xHHHHHHHH  the four CMOS bytes 0x7A..0x7D, little-endian
//   acpi-table=0|1               ACPI Table protocol installed
//   config-database=0|1          Config Database protocol installed
//   fail=Service:Call:0xStatus   the Call-th call (1-based) of Service returns Status
// Modules: the first is the image, every further one a firmware volume.
#pragma once

#include <stdint.h>

namespace qv::loader {

inline constexpr uint32_t kMaxFailures = 16;
inline constexpr uint32_t kMaxServiceName = 40;

inline constexpr const char kScenarioMarker[] = "qv-scenario";

struct ServiceFailure {
  char service[kMaxServiceName];
  uint64_t call;
  uint64_t status;
};

struct Scenario {
  bool hasCmosPrintLevel;
  uint32_t cmosPrintLevel;
  bool acpiTableProtocol;
  bool configDatabaseProtocol;
  uint32_t failureCount;
  ServiceFailure failures[kMaxFailures];
};

// Fills `scenario` from the command line. On a bad token returns false and
// points `*badToken` at it.
bool ParseCommandLine(const char* commandLine, Scenario* scenario, const char** badToken);

}  // namespace qv::loader
