// The error statuses a firmware service may return by its own contract, for
// making one call fail: only failures a conforming firmware could produce
// for the arguments the driver passes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::emu::sweep {

struct FailureStatuses {
  std::vector<uint64_t> statuses;  // empty: the call cannot be made to fail
  std::string why;                 // where the list comes from, or why it is empty
};

// Throws std::out_of_range for a service the table does not know, so a new
// call the driver makes is never passed over silently.
const FailureStatuses& FailureStatusesOf(std::string_view service);

}  // namespace qv::emu::sweep
