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
  kFaultReadPastGuard,          // the page after its buffer's guard: pool memory no buffer holds, so no fault
  kFaultDataThenReadOnlyStore,  // a store to .data, then one to read-only data, in one block
  kFaultNullMemberWrite,        // a store to a member of a null structure, after a store to the stack
  kFaultLargeFrame,             // a frame of 1 MiB + 64 KiB that writes its lowest byte first
  kFaultExecutePool,            // a call into a pool buffer
  kFaultExecuteStack,           // a call into the stack
  kFaultStalePointer,           // a write through a freed pointer once its pages hold a live buffer again
  kFaultPageOverflow,           // a store past a page buffer of kPageBufferPages pages
  kFaultPageUseAfterFree,       // a read of a page buffer after its FreePages
  kFaultPageDoubleFree,         // FreePages of a page buffer twice
  kFaultPageUnderflow,          // a store to the byte before a page buffer
};

inline constexpr unsigned long long kPageBufferPages = 2;

inline constexpr unsigned long long kReuseCycles = 600;  // a guarded 24-byte buffer took 8 KiB of the 4 MiB pool
// A buffer whose free pushes everything before it out of a 1 MiB quarantine.
inline constexpr unsigned long long kQuarantinePush = 1ull << 20;
// The frame that jumps one guard page: 1 MiB + 64 KiB.
inline constexpr unsigned long long kLargeFrameBytes = (1ull << 20) + (64ull << 10);
