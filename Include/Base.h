// Base types, status codes and calling convention shared by the driver, its
// kit libraries and the host side. Freestanding: no standard headers beyond
// what the compiler itself provides.
#pragma once

#include <stdint.h>  // compiler-provided in freestanding mode

#ifndef offsetof
#define offsetof(TYPE, Field)  __builtin_offsetof (TYPE, Field)
#endif

typedef uint8_t   UINT8;
typedef uint16_t  UINT16;
typedef uint32_t  UINT32;
typedef uint64_t  UINT64;
typedef int8_t    INT8;
typedef int16_t   INT16;
typedef int32_t   INT32;
typedef int64_t   INT64;
typedef uint64_t  UINTN;
typedef int64_t   INTN;
typedef UINT8     BOOLEAN;
typedef char      CHAR8;
typedef char16_t  CHAR16;
typedef void      VOID;

static_assert (sizeof (UINTN) == 8, "x64 only");
static_assert (sizeof (void *) == 8, "x64 only");

#define TRUE   ((BOOLEAN)(1 == 1))
#define FALSE  ((BOOLEAN)(0 == 1))

// Spelled as the C headers do, so expanded assertion texts read "((void *) 0)".
#undef NULL
#define NULL  ((void *) 0)

#define IN
#define OUT
#define OPTIONAL
#define CONST  const
#define STATIC static

// Microsoft x64 calling convention for everything the firmware calls or that
// calls the firmware (UEFI 2.10, 2.3.4.1). On the image target it is the
// default; on the host it is requested per function.
#define EFIAPI  __attribute__((ms_abi))

// Variable-argument lists of EFIAPI functions follow the Microsoft layout:
// one 8-byte slot per argument.
#if defined (_WIN32)
typedef __builtin_va_list VA_LIST;
#define VA_START(Marker, Parameter)  __builtin_va_start (Marker, Parameter)
#define VA_END(Marker)               __builtin_va_end (Marker)
#define VA_COPY(Dest, Start)         __builtin_va_copy (Dest, Start)
#else
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Parameter)  __builtin_ms_va_start (Marker, Parameter)
#define VA_END(Marker)               __builtin_ms_va_end (Marker)
#define VA_COPY(Dest, Start)         __builtin_ms_va_copy (Dest, Start)
#endif
#define VA_ARG(Marker, TYPE)  __builtin_va_arg (Marker, TYPE)

// BASE_LIST: arguments packed in 8-byte slots.
typedef UINTN *BASE_LIST;
#define BASE_ARG(Marker, TYPE) \
  (*(TYPE *)((Marker += 1) - 1))

#define MAX_ADDRESS  0xFFFFFFFFFFFFFFFFULL
#define MAX_UINTN    ((UINTN)0xFFFFFFFFFFFFFFFFULL)
#define MAX_BIT      0x8000000000000000ULL

#define ARRAY_SIZE(Array)  (sizeof (Array) / sizeof ((Array)[0]))

#define SIGNATURE_16(A, B)        ((A) | ((B) << 8))
#define SIGNATURE_32(A, B, C, D)  (SIGNATURE_16 (A, B) | (SIGNATURE_16 (C, D) << 16))

// 128-bit buffer containing a unique identifier value (UEFI 2.10, Appendix A).
typedef struct {
  UINT32    Data1;
  UINT16    Data2;
  UINT16    Data3;
  UINT8     Data4[8];
} GUID;

static_assert (sizeof (GUID) == 16);

typedef UINTN RETURN_STATUS;

// The top bit marks an error; a non-zero value with it clear is a warning.
// Spelled so that an expanded assertion of !EFI_ERROR (Status) reads
// "!(((INTN)(RETURN_STATUS)(Status)) < 0)".
#define RETURN_ERROR(StatusCode)  (((INTN)(RETURN_STATUS)(StatusCode)) < 0)

#define ENCODE_ERROR(StatusCode)    ((RETURN_STATUS)(MAX_BIT | (StatusCode)))
#define ENCODE_WARNING(StatusCode)  ((RETURN_STATUS)(StatusCode))

#define RETURN_SUCCESS               0
#define RETURN_LOAD_ERROR            ENCODE_ERROR (1)
#define RETURN_INVALID_PARAMETER     ENCODE_ERROR (2)
#define RETURN_UNSUPPORTED           ENCODE_ERROR (3)
#define RETURN_BAD_BUFFER_SIZE       ENCODE_ERROR (4)
#define RETURN_BUFFER_TOO_SMALL      ENCODE_ERROR (5)
#define RETURN_NOT_READY             ENCODE_ERROR (6)
#define RETURN_DEVICE_ERROR          ENCODE_ERROR (7)
#define RETURN_WRITE_PROTECTED       ENCODE_ERROR (8)
#define RETURN_OUT_OF_RESOURCES      ENCODE_ERROR (9)
#define RETURN_VOLUME_CORRUPTED      ENCODE_ERROR (10)
#define RETURN_VOLUME_FULL           ENCODE_ERROR (11)
#define RETURN_NO_MEDIA              ENCODE_ERROR (12)
#define RETURN_MEDIA_CHANGED         ENCODE_ERROR (13)
#define RETURN_NOT_FOUND             ENCODE_ERROR (14)
#define RETURN_ACCESS_DENIED         ENCODE_ERROR (15)
#define RETURN_NO_RESPONSE           ENCODE_ERROR (16)
#define RETURN_NO_MAPPING            ENCODE_ERROR (17)
#define RETURN_TIMEOUT               ENCODE_ERROR (18)
#define RETURN_NOT_STARTED           ENCODE_ERROR (19)
#define RETURN_ALREADY_STARTED       ENCODE_ERROR (20)
#define RETURN_ABORTED               ENCODE_ERROR (21)
#define RETURN_ICMP_ERROR            ENCODE_ERROR (22)
#define RETURN_TFTP_ERROR            ENCODE_ERROR (23)
#define RETURN_PROTOCOL_ERROR        ENCODE_ERROR (24)
#define RETURN_INCOMPATIBLE_VERSION  ENCODE_ERROR (25)
#define RETURN_SECURITY_VIOLATION    ENCODE_ERROR (26)
#define RETURN_CRC_ERROR             ENCODE_ERROR (27)
#define RETURN_END_OF_MEDIA          ENCODE_ERROR (28)
#define RETURN_END_OF_FILE           ENCODE_ERROR (31)
#define RETURN_INVALID_LANGUAGE      ENCODE_ERROR (32)
#define RETURN_COMPROMISED_DATA      ENCODE_ERROR (33)

#define RETURN_WARN_UNKNOWN_GLYPH     ENCODE_WARNING (1)
#define RETURN_WARN_DELETE_FAILURE    ENCODE_WARNING (2)
#define RETURN_WARN_WRITE_FAILURE     ENCODE_WARNING (3)
#define RETURN_WARN_BUFFER_TOO_SMALL  ENCODE_WARNING (4)
#define RETURN_WARN_STALE_DATA        ENCODE_WARNING (5)

// Build-time settings are read through PcdGet*, so an assertion over one
// reports the setting's generated constant name.
#define PcdGet8(TokenName)   _PCD_GET_MODE_8_##TokenName
#define PcdGet16(TokenName)  _PCD_GET_MODE_16_##TokenName
#define PcdGet32(TokenName)  _PCD_GET_MODE_32_##TokenName
#define PcdGet64(TokenName)  _PCD_GET_MODE_64_##TokenName
