// Shared between the PrintLib entry points and the formatter core.
#pragma once

#include <Uefi.h>

// The output: characters beyond MaxLength are dropped.
typedef struct {
  CHAR8 *Buffer;
  UINTN Length;     // characters written so far
  UINTN MaxLength;  // room without the terminating NUL
} PRINT_OUTPUT;

// Writes Format with its arguments, one 8-byte slot each, to Output; adds
// no NUL.
VOID PrintFormatted (IN OUT PRINT_OUTPUT *Output, IN CONST CHAR8 *Format, IN BASE_LIST Arguments);

// The name of a status, or NULL when it has none (%r prints hex then).
CONST CHAR8 *StatusName (IN RETURN_STATUS Status);
