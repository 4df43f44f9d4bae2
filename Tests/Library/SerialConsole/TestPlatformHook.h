// A board hook for console tests: answers a chosen status and notes how
// many accesses had been made when the console called it.
#pragma once

#include <Uefi.h>

#include <cstddef>
#include <vector>

namespace qv::test {

// The status the hook returns; RETURN_SUCCESS unless a test sets another.
extern RETURN_STATUS gPlatformHookStatus;
// AccessLog().size() at each call of the hook.
extern std::vector<std::size_t> gPlatformHookCalls;

void ResetPlatformHook();

}  // namespace qv::test
