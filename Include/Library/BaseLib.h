// BaseLib: checksums, string lengths, unaligned access, CPU primitives.
#pragma once

#include <Uefi.h>

UINT8  EFIAPI CalculateSum8 (IN CONST UINT8 *Buffer, IN UINTN Length);
UINT8  EFIAPI CalculateCheckSum8 (IN CONST UINT8 *Buffer, IN UINTN Length);
UINTN  EFIAPI AsciiStrLen (IN CONST CHAR8 *String);
UINTN  EFIAPI AsciiStrnLenS (IN CONST CHAR8 *String, IN UINTN MaxSize);
UINTN  EFIAPI StrnLenS (IN CONST CHAR16 *String, IN UINTN MaxSize);
UINT16 EFIAPI ReadUnaligned16 (IN CONST UINT16 *Buffer);
UINT32 EFIAPI ReadUnaligned32 (IN CONST UINT32 *Buffer);
UINT64 EFIAPI ReadUnaligned64 (IN CONST UINT64 *Buffer);
UINT64 EFIAPI DivU64x32Remainder (IN UINT64 Dividend, IN UINT32 Divisor, OUT UINT32 *Remainder OPTIONAL);

// Executes the processor's breakpoint instruction; returns when resumed.
VOID EFIAPI CpuBreakpoint (VOID);

// Orders memory accesses; the compiler may not move an access across it.
VOID EFIAPI MemoryFence (VOID);
