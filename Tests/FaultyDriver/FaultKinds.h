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
  kFaultUseAfterFreeAfterReuse,
  kFaultWriteInstalledConfigurationEntry,  // after InstallConfigurationTable added it  // after more cycles than the pool had pages for before it reused them
};

inline constexpr unsigned long long kReuseCycles = 600;  // a guarded 24-byte buffer took 8 KiB of the 4 MiB pool
