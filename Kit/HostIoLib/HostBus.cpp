/*
 * Records port and memory accesses in one process-wide log and passes them to the plugged bus, if
 * there is one. BusRead and BusWrite fill the log; AccessLog exposes it, and FirstDifference
 * compares two such sequences, wording a mismatch with Describe. The bus pointer and the log are
 * shared without locking, so accesses must come from one thread at a time.
 */
#include "Kit/HostIoLib/HostBus.h"

#include <cstdio>

namespace qv::host {
namespace {
// Borrowed, not owned: a bus must stay alive while it is plugged.
Bus *gBus = nullptr;
std::vector<Access> gLog;
}  // namespace

void PlugBus(Bus *bus) { gBus = bus; }
Bus *PluggedBus() { return gBus; }
const std::vector<Access> &AccessLog() { return gLog; }
void ClearAccessLog() { gLog.clear(); }

std::string Describe(const Access &access) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %s%u 0x%llx %s 0x%llx", access.space == Space::Port ? "io" : "mem",
                access.direction == Direction::Read ? "read" : "write", access.width * 8u,
                static_cast<unsigned long long>(access.address), access.direction == Direction::Read ? "->" : "=",
                static_cast<unsigned long long>(access.value));
  return text;
}

std::string FirstDifference(const std::vector<Access> &expected, const std::vector<Access> &actual) {
  const size_t common = expected.size() < actual.size() ? expected.size() : actual.size();
  for (size_t i = 0; i < common; ++i) {
    if (!(expected[i] == actual[i])) {
      return "access #" + std::to_string(i) + ": expected " + Describe(expected[i]) + ", got " + Describe(actual[i]);
    }
  }
  if (expected.size() > actual.size()) {
    return "access #" + std::to_string(common) + ": expected " + Describe(expected[common]) + ", got nothing more";
  }
  if (actual.size() > expected.size()) {
    return "access #" + std::to_string(common) + ": unexpected " + Describe(actual[common]) + " (" +
           std::to_string(actual.size() - expected.size()) + " extra)";
  }
  return {};
}

// Called by the host IoLib instance.
std::uint64_t BusRead(Space space, std::uint64_t address, unsigned width) {
  // Width 2 gives 0xFFFF. Width 8 needs its own case, since shifting a 64-bit value by 64 is
  // undefined.
  const std::uint64_t mask = width >= 8 ? ~0ull : ((1ull << (width * 8)) - 1);
  const std::uint64_t value = (gBus != nullptr ? gBus->Read(space, address, width) : ~0ull) & mask;
  gLog.push_back({space, Direction::Read, static_cast<std::uint8_t>(width), address, value});
  return value;
}

void BusWrite(Space space, std::uint64_t address, unsigned width, std::uint64_t value) {
  // Logged before the bus runs, so accesses the bus itself makes follow this entry; a read is
  // logged afterwards, once its value is known.
  gLog.push_back({space, Direction::Write, static_cast<std::uint8_t>(width), address, value});
  if (gBus != nullptr) {
    gBus->Write(space, address, width, value);
  }
}

}  // namespace qv::host
