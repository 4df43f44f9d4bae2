// Bookkeeping every service of the loader does on entry: counts the call
// by service name and applies an injected failure (the Nth call of a
// service returns the scenario's status and does nothing else). Services
// the loader does not provide are recorded and return EFI_UNSUPPORTED.
#pragma once

#include <Uefi.h>

#include "Scenario.h"

namespace qv::loader {

void SetServiceFailures(const Scenario& scenario);

// Counts the call; true with `*status` set when this call is to fail.
bool EnterService(const char* name, EFI_STATUS* status);

// Records a call of a service the loader does not provide.
EFI_STATUS UnprovidedService(const char* name);

struct ServiceCount {
  const char* name;
  UINT64 calls;
  UINT64 injected;    // calls that returned an injected status
  BOOLEAN provided;
};

UINT32 ServiceCountTotal();
const ServiceCount& ServiceCountAt(UINT32 index);

// One of kFailableServices (QemuLoader/FailableServices.h).
bool IsFailableService(const char* name);

}  // namespace qv::loader

// Defines a placeholder for a table slot the loader does not provide. An
// ms_abi function that ignores its arguments is safe to call with any
// argument list: the caller owns the stack (UEFI 2.10, 2.3.4.2).
// The image's return address inside a service: who called it.
#define QV_CALLER()  (reinterpret_cast<UINT64> (__builtin_return_address (0)))

#define QV_UNPROVIDED_SERVICE(Name) \
  static EFI_STATUS EFIAPI Unprovided##Name () { return ::qv::loader::UnprovidedService (#Name); }
