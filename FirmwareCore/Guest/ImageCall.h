// Calls into the image: its entry, and the members of the protocols it left
// behind, each on the image's own stack (CallImage.S).
#pragma once

#include <Uefi.h>

#include <Contract/ScenarioFormat.h>

extern "C" UINT64 CallImageFunction(UINT64 function, const UINT64* arguments, UINT64 stackTop);

namespace qv::firmware {

using CallArguments = UINT64[contract::scenario::kMaxCallArguments];

// The EFIAPI function at `function` with `arguments` in RCX, RDX, R8 and
// R9; with `stackTop` 0 on the firmware's own stack.
inline UINT64 CallImage(UINT64 function, const CallArguments& arguments, UINT64 stackTop) {
  if (stackTop != 0) {
    return CallImageFunction(function, arguments, stackTop);
  }
  using Function = UINT64(EFIAPI*)(UINT64, UINT64, UINT64, UINT64);
  return reinterpret_cast<Function>(function)(arguments[0], arguments[1], arguments[2], arguments[3]);
}

}  // namespace qv::firmware
