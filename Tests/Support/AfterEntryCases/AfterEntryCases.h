// Scenarios of calls made after the entry, for both machines' tests: the
// level GetDebugMask reports after each print-level source, SetDebugMask
// with bits above 31, a NULL out pointer, and an entry that failed and
// took the protocol with it; each with what must come of it.
#pragma once

#include <Firmware/Records.h>
#include <Report/RunResult.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qv::emu::after_entry_cases {

struct Case {
  const char* name;
  std::string toml;  // a whole scenario naming its image; "${build}" stands for the build directory
  uint64_t entryStatus;
  std::optional<uint64_t> debugMaskLevel;  // what GetDebugMask reports after the entry; none: the protocol is gone
  std::vector<AfterEntryOutcome> outcomes;
};

inline void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> Cases();
const Case& CaseNamed(const std::string& name);

// The run returned with the case's status, level and outcomes (GoogleTest
// expectations), without a leak or a memory fault.
void ExpectCase(const RunResult& r, const Case& c);

}  // namespace qv::emu::after_entry_cases
