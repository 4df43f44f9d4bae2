/* What RAX holds when the firmware calls the image's entry: a value no
   EFI_STATUS has (neither an error nor a warning below 2^31), so an entry
   that never writes RAX is seen returning it, not a status it did not give.
   Included by assembly (Guest/CallImage.S) and by the host. */
#pragma once

#define QV_ENTRY_UNSET_RAX 0x5EEDBAD0DEADBEEF
