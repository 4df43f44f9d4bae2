// The DXE dispatcher (PI 1.8 Vol. 2, 10): finds every DRIVER file in the
// volumes, evaluates its dependency expression against the handle
// database, loads and starts each driver whose expression holds, and
// repeats passes until one starts nothing. BEFORE and AFTER drivers are
// started around the file they name; SOR drivers wait for a Schedule
// request, which this firmware never makes. Every step is reported
// (docs/firmware-report.md).
#pragma once

#include <Uefi.h>

#include "ImageLoader.h"
#include "Scenario.h"

namespace qv::firmware {

inline constexpr UINT32 kMaxDrivers = contract::scenario::kMaxDispatchBases;

struct DispatchHooks {
  // Calls the loaded driver's entry; returns what it returned.
  EFI_STATUS (*callEntry)(const LoadedDriver& driver, EFI_SYSTEM_TABLE* systemTable);
  // After the first pass: installs the producers that come late; true
  // when it installed any, so another pass is made.
  bool (*afterFirstPass)();
  // Before the subject's entry (its image and stack lines).
  void (*subjectLoaded)(const LoadedDriver& driver);
};

struct DispatchOutcome {
  bool subjectStarted;
  EFI_STATUS subjectStatus;
  EFI_HANDLE subjectHandle;
  UINT32 passes;
};

// Dispatches the drivers of `volumes`. Driver file i (in volume and file
// order) is loaded at bases[i], or in firmware memory when i is past the
// bases given or the base is 0. The subject is driver file `subject`.
// False, with `error` set, when the volumes hold more driver files than fit.
bool DispatchDrivers(const ByteView* volumes, UINT32 volumeCount, const UINT64* bases, UINT32 baseCount,
                     UINT32 subject, EFI_SYSTEM_TABLE* systemTable, const DispatchHooks& hooks,
                     DispatchOutcome* outcome, char* error, UINT64 errorSize);

}  // namespace qv::firmware
