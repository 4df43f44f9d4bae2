// Debug Mask protocol: lets other software read and change a module's
// print level.
#pragma once

#include <Uefi.h>

// Publishes a module's print level as a pair of get and set functions found under this GUID. The
// mask travels as UINTN, although GetDebugPrintErrorLevel returns UINT32, so an implementation has
// to convert between the two widths.
inline EFI_GUID gEfiDebugMaskProtocolGuid = {
  0x4C8A2451, 0xC207, 0x405B, { 0x96, 0x94, 0x99, 0xEA, 0x13, 0x25, 0x13, 0x41 }
};

#define EFI_DEBUG_MASK_REVISION  0x00010000

typedef struct _EFI_DEBUG_MASK_PROTOCOL EFI_DEBUG_MASK_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_GET_DEBUG_MASK)(IN EFI_DEBUG_MASK_PROTOCOL *This, IN OUT UINTN *CurrentDebugMask);
typedef EFI_STATUS (EFIAPI *EFI_SET_DEBUG_MASK)(IN EFI_DEBUG_MASK_PROTOCOL *This, IN UINTN NewDebugMask);

struct _EFI_DEBUG_MASK_PROTOCOL {
  UINT64                Revision;
  EFI_GET_DEBUG_MASK    GetDebugMask;
  EFI_SET_DEBUG_MASK    SetDebugMask;
};

static_assert (sizeof (EFI_DEBUG_MASK_PROTOCOL) == 24);
