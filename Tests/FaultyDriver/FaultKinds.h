// The faults the faulty test driver can commit, shared with its tests.
#pragma once

inline constexpr unsigned kFaultToken = 0xFA17;  // the Config Database token that picks one

enum FaultyDriverFault : unsigned long long {
  kFaultNone = 0,
  kFaultOverflowCopy,
  kFaultUnderflowCopy,
  kFaultOverflowStore,
  kFaultUnderflowStore,
  kFaultReadAhead,
  kFaultReadBehind,
  kFaultUseAfterFree,
  kFaultDoubleFree,
  kFaultInvalidFree,
  kFaultNullRead,
  kFaultStackOverflow,
  kFaultWriteCode,
  kFaultExecuteData,
  kFaultSlackOverflow,
  kFaultWriteHobList,
  kFaultWriteConfigurationTable,
  kFaultUseAfterFreeAfterReuse,            // after more cycles than the pool had pages for before it reused them
  kFaultWriteInstalledConfigurationEntry,  // after InstallConfigurationTable added it
  kFaultReadPastGuard,  // the page after its buffer's guard: pool memory no buffer holds, so no fault
};

inline constexpr unsigned long long kReuseCycles = 600;  // a guarded 24-byte buffer took 8 KiB of the 4 MiB pool
