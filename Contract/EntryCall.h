/* What RAX holds when the firmware calls the image's entry: a value no
   EFI_STATUS has (neither an error nor a warning below 2^31), so an entry
   that never writes RAX is seen returning it, not a status it did not give.
   Included by assembly (Guest/CallImage.S) and by the host. */
#pragma once

#define QV_ENTRY_UNSET_RAX 0x5EEDBAD0DEADBEEF

#ifndef __ASSEMBLER__
#include <stdint.h>

namespace qv::contract {

/* The stack pointer the image's entry starts with, on a stack ending at
   `stackTop`: the caller's RSP 16-byte aligned with 32 bytes of shadow space
   above it, less the return address the call pushes (UEFI 2.10, 2.3.4.2).
   Guest/CallImage.S makes the same in assembly. */
constexpr uint64_t EntryStackPointer(uint64_t stackTop) { return (((stackTop - 0x20) & ~uint64_t{0xF}) - 0x10) - 8; }

}  // namespace qv::contract
#endif
