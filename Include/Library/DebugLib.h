// DebugLib interface: DEBUG messages and assertions. The operations behind
// the macros are the driver's own debug library.
#pragma once

#include <Uefi.h>
#include <Library/PrintLib.h>

// Turns DEBUG and ASSERT statements into library calls that are gated at run time. A message must
// pass DebugPrintEnabled and then DebugPrintLevelEnabled before DebugPrint runs, and an assertion
// must pass DebugAssertEnabled before its condition is looked at. The arguments of a disabled
// statement are therefore not evaluated, so they may not carry a side effect the driver needs.
#define DEBUG_WARN   0x00000002
#define DEBUG_INFO   0x00000040
#define DEBUG_ERROR  0x80000000

// The shipped PcdDebugPropertyMask of 0x1F sets the five bits up to the breakpoint and leaves the
// dead loop bit clear.
#define DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED       0x01
#define DEBUG_PROPERTY_DEBUG_PRINT_ENABLED        0x02
#define DEBUG_PROPERTY_DEBUG_CODE_ENABLED         0x04
#define DEBUG_PROPERTY_CLEAR_MEMORY_ENABLED       0x08
#define DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED  0x10
#define DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED    0x20

VOID    EFIAPI DebugPrint (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, ...);
VOID    EFIAPI DebugVPrint (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, IN VA_LIST VaListMarker);
VOID    EFIAPI DebugAssert (IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description);
BOOLEAN EFIAPI DebugAssertEnabled (VOID);
BOOLEAN EFIAPI DebugPrintEnabled (VOID);
BOOLEAN EFIAPI DebugPrintLevelEnabled (IN CONST UINTN ErrorLevel);

// The report names the source file without its directories.
#define _ASSERT(Expression)  DebugAssert (__FILE_NAME__, __LINE__, #Expression)

#define _DEBUG_PRINT(PrintLevel, Format, ...)                                        \
  do {                                                                              \
    static_assert (PrintFormatSupported (Format), "a conversion PrintLib lacks");   \
    if (DebugPrintLevelEnabled (PrintLevel)) {                                      \
      DebugPrint (PrintLevel, Format, ##__VA_ARGS__);                               \
    }                                                                               \
  } while (FALSE)

#define DEBUG(Expression)          \
  do {                             \
    if (DebugPrintEnabled ()) {    \
      _DEBUG_PRINT Expression;     \
    }                              \
  } while (FALSE)

// Expression reaches _ASSERT macro-expanded, so the report shows the expansion.
#define ASSERT(Expression)         \
  do {                             \
    if (DebugAssertEnabled ()) {   \
      if (!(Expression)) {         \
        _ASSERT (Expression);      \
      }                            \
    }                              \
  } while (FALSE)

#define ASSERT_EFI_ERROR(StatusParameter)                                              \
  do {                                                                                 \
    if (DebugAssertEnabled ()) {                                                       \
      if (EFI_ERROR (StatusParameter)) {                                               \
        DEBUG ((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter)); \
        DebugAssert (__FILE_NAME__, __LINE__, "!EFI_ERROR (" #StatusParameter ")");    \
      }                                                                                \
    }                                                                                  \
  } while (FALSE)

#define ASSERT_RETURN_ERROR(StatusParameter)                                              \
  do {                                                                                    \
    if (DebugAssertEnabled ()) {                                                          \
      if (RETURN_ERROR (StatusParameter)) {                                               \
        DEBUG ((DEBUG_ERROR, "\nASSERT_RETURN_ERROR (Status = %r)\n", StatusParameter)); \
        DebugAssert (__FILE_NAME__, __LINE__, "!RETURN_ERROR (" #StatusParameter ")");    \
      }                                                                                   \
    }                                                                                     \
  } while (FALSE)
