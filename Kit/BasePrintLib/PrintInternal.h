// Shared between the PrintLib entry points and the formatter core.
#pragma once

#include <Uefi.h>

// Where the arguments come from: a VA_LIST of the caller, or a BASE_LIST
// of 8-byte slots. Both give one 8-byte slot per argument.
typedef struct {
  BOOLEAN   UseBaseList;
  VA_LIST   VaList;
  BASE_LIST BaseList;
} PRINT_ARGUMENTS;

// The output: characters beyond MaxLength are dropped.
typedef struct {
  CHAR8 *Buffer;
  UINTN Length;     // characters written so far
  UINTN MaxLength;  // room without the terminating NUL
} PRINT_OUTPUT;

// Writes Format with its arguments to Output; adds no NUL.
VOID PrintFormatted (IN OUT PRINT_OUTPUT *Output, IN CONST CHAR8 *Format, IN OUT PRINT_ARGUMENTS *Arguments);

// The name of a status, or NULL when it has none (%r prints hex then).
CONST CHAR8 *StatusName (IN RETURN_STATUS Status);
