// The formatter core behind AsciiVSPrint, AsciiSPrint and AsciiBSPrint.
//
// Always: %a (ASCII string), %d (32-bit signed decimal), %r (status name,
// else its low 32 bits as eight hexadecimal digits), and line ends: LF,
// CR LF and LF CR in the format each become CR LF; a lone CR stays. Text
// from string arguments is copied unchanged.
//
// With PcdPrintAllConversions also: %s and %S (UCS-2 strings), %c, %u, %x
// and %X (upper-case hexadecimal both), %p, %g (GUID in registry form),
// flags - + space 0 and comma (thousands groups for decimal), width and
// precision as digits or *, l or L for 64-bit values. Without it the
// character after '%' picks the conversion as it stands; any character
// that is not a conversion, "%%" among them, prints as itself. %t (time)
// is not supported: it prints "t" and consumes nothing.
#include <BuildSettings.h>
#include <Library/BaseLib.h>

#include "Kit/BasePrintLib/PrintInternal.h"

#define PRINT_LEFT_JUSTIFY  0x01  // '-'
#define PRINT_SIGN          0x02  // '+'
#define PRINT_BLANK         0x04  // ' '
#define PRINT_ZERO_PAD      0x08  // '0'
#define PRINT_COMMA         0x10  // ','
#define PRINT_LONG          0x20  // 'l' or 'L'
#define PRINT_PRECISION     0x40  // '.' seen

// Indexed by bit position: the flag characters above, in the same order.
STATIC CONST CHAR8 mFlagCharacters[] = "-+ 0,";

// Conversions that take an argument, by kind; from 'p' on it is a 64-bit
// pointer.
STATIC CONST CHAR8 mConversions[] = "cduxXpasSgr";
#define CONVERSION_CHARACTER       0
#define CONVERSION_SIGNED          1
#define CONVERSION_UNSIGNED        2
#define CONVERSION_POINTER         5
#define CONVERSION_ASCII           6
#define CONVERSION_GUID            9
#define CONVERSION_STATUS          10
#define CONVERSION_NONE            11

// The digits of a %r without a name: eight, as "%08X" prints them.
#define STATUS_HEX_DIGITS  8

STATIC CONST CHAR8 mHexDigits[] = "0123456789ABCDEF";

// GUID bytes in registry order (UEFI 2.10, Appendix A): Data1, Data2 and
// Data3 are little-endian numbers, Data4 is printed byte by byte. A byte
// marked GUID_DASH has a dash before it.
#define GUID_DASH  0x10
STATIC CONST UINT8 mGuidByteOrder[] = {
  3, 2, 1, 0, 5 | GUID_DASH, 4, 7 | GUID_DASH, 6, 8 | GUID_DASH, 9, 10 | GUID_DASH, 11, 12, 13, 14, 15
};
#define GUID_TEXT_LENGTH  36

typedef struct {
  UINTN Flags;
  UINTN Width;
  UINTN Precision;
} PRINT_SPEC;

STATIC UINT64 NextArgument (IN OUT BASE_LIST *Arguments, IN BOOLEAN Wide) {
  return Wide ? BASE_ARG (*Arguments, UINT64) : BASE_ARG (*Arguments, UINT32);
}

// The position of Character in Set, or the length of Set when absent.
STATIC UINTN IndexOf (IN CONST CHAR8 *Set, IN CHAR8 Character) {
  UINTN Index = 0;
  while (Set[Index] != '\0' && Set[Index] != Character) {
    Index++;
  }
  return Index;
}

STATIC VOID PrintRepeated (IN OUT PRINT_OUTPUT *Output, IN CHAR8 Character, IN UINTN Count) {
  for (; Count > 0 && Output->Length < Output->MaxLength; Count--) {
    Output->Buffer[Output->Length++] = Character;
  }
}

// One field: padding to the width, an optional sign, leading zeros, then
// Length characters of Text (CharSize 1 for ASCII, 2 for UCS-2).
STATIC VOID PrintField (
  IN OUT PRINT_OUTPUT *Output,
  IN CONST PRINT_SPEC *Spec,
  IN CHAR8            Sign,
  IN UINTN            Zeros,
  IN CONST VOID       *Text,
  IN UINTN            Length,
  IN UINTN            CharSize
  )
{
  UINTN Padding = 0;
  if constexpr (PcdPrintAllConversions) {
    UINTN Used = (Sign != 0 ? 1 : 0) + Zeros + Length;
    Padding    = Spec->Width > Used ? Spec->Width - Used : 0;
    if ((Spec->Flags & PRINT_LEFT_JUSTIFY) == 0) {
      PrintRepeated (Output, ' ', Padding);
    }
  }
  if (Sign != 0) {
    PrintRepeated (Output, Sign, 1);
  }
  PrintRepeated (Output, '0', Zeros);
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR8 Character = (PcdPrintAllConversions && CharSize == 2) ? (CHAR8)((CONST CHAR16 *)Text)[Index] : ((CONST CHAR8 *)Text)[Index];
    PrintRepeated (Output, Character, 1);
  }
  if constexpr (PcdPrintAllConversions) {
    if ((Spec->Flags & PRINT_LEFT_JUSTIFY) != 0) {
      PrintRepeated (Output, ' ', Padding);
    }
  }
}

// The one number-to-text routine: decimal (signed or not) or hexadecimal.
STATIC VOID PrintNumber (IN OUT PRINT_OUTPUT *Output, IN CONST PRINT_SPEC *Spec, IN UINT64 Value, IN UINT32 Radix, IN BOOLEAN Signed) {
  CHAR8 Sign = 0;

  if (Signed) {
    INT64 SignedValue = (PcdPrintAllConversions && (Spec->Flags & PRINT_LONG) != 0) ? (INT64)Value : (INT64)(INT32)(UINT32)Value;
    if (SignedValue < 0) {
      Sign  = '-';
      Value = 0 - (UINT64)SignedValue;
    } else {
      Value = (UINT64)SignedValue;
      if constexpr (PcdPrintAllConversions) {
        Sign = (Spec->Flags & PRINT_SIGN) != 0 ? '+' : ((Spec->Flags & PRINT_BLANK) != 0 ? ' ' : 0);
      }
    }
  }

  // 20 decimal digits and 6 group separators fit.
  CHAR8 Digits[32];
  CHAR8 *Start = Digits + sizeof (Digits);
  BOOLEAN Grouped = PcdPrintAllConversions && (Spec->Flags & PRINT_COMMA) != 0 && Radix == 10;
  UINTN InGroup = 0;
  // As in C, a precision of 0 prints no digit for the value 0.
  BOOLEAN NoDigits = (Spec->Flags & PRINT_PRECISION) != 0 && Spec->Precision == 0 && Value == 0;
  while (!NoDigits) {
    if (Grouped && InGroup == 3) {
      *--Start = ',';
      InGroup  = 0;
    }
    *--Start = mHexDigits[Value % Radix];
    Value   /= Radix;
    InGroup++;
    if (Value == 0) {
      break;
    }
  }
  UINTN Length = (UINTN)(Digits + sizeof (Digits) - Start);

  UINTN Zeros = 0;
  if ((Spec->Flags & PRINT_PRECISION) != 0) {
    Zeros = Spec->Precision > Length ? Spec->Precision - Length : 0;
  } else if (PcdPrintAllConversions && (Spec->Flags & (PRINT_ZERO_PAD | PRINT_LEFT_JUSTIFY)) == PRINT_ZERO_PAD) {
    UINTN Used = Length + (Sign != 0 ? 1 : 0);
    Zeros      = Spec->Width > Used ? Spec->Width - Used : 0;
  }
  PrintField (Output, Spec, Sign, Zeros, Start, Length, 1);
}

// A string of CharSize-byte characters, up to its NUL or the precision.
STATIC VOID PrintText (IN OUT PRINT_OUTPUT *Output, IN CONST PRINT_SPEC *Spec, IN CONST VOID *Text, IN UINTN CharSize) {
  if (Text == nullptr) {
    Text     = "<null string>";
    CharSize = 1;
  }
  UINTN MaxLength = (PcdPrintAllConversions && (Spec->Flags & PRINT_PRECISION) != 0) ? Spec->Precision : PcdGet32 (PcdMaximumAsciiStringLength);
  UINTN Length    = (PcdPrintAllConversions && CharSize == 2) ? StrnLenS ((CONST CHAR16 *)Text, MaxLength) : AsciiStrnLenS ((CONST CHAR8 *)Text, MaxLength);
  PrintField (Output, Spec, 0, 0, Text, Length, CharSize);
}

// Registry form, 8-4-4-4-12 hexadecimal digits.
STATIC VOID PrintGuid (IN OUT PRINT_OUTPUT *Output, IN CONST PRINT_SPEC *Spec, IN CONST GUID *Guid) {
  if (Guid == nullptr) {
    PrintText (Output, Spec, "<null guid>", 1);
    return;
  }

  CHAR8 Text[GUID_TEXT_LENGTH];
  CHAR8 *Next = Text;
  for (UINTN Index = 0; Index < sizeof (mGuidByteOrder); Index++) {
    if ((mGuidByteOrder[Index] & GUID_DASH) != 0) {
      *Next++ = '-';
    }
    UINT8 Byte = ((CONST UINT8 *)Guid)[mGuidByteOrder[Index] & ~GUID_DASH];
    *Next++ = mHexDigits[Byte >> 4];
    *Next++ = mHexDigits[Byte & 0xF];
  }
  PrintField (Output, Spec, 0, 0, Text, sizeof (Text), 1);
}

STATIC VOID PrintStatus (IN OUT PRINT_OUTPUT *Output, IN OUT PRINT_SPEC *Spec, IN RETURN_STATUS Status) {
  CONST CHAR8 *Name = StatusName (Status);
  if (Name != nullptr) {
    PrintText (Output, Spec, Name, 1);
    return;
  }
  // No name: the low 32 bits as "%08X" would print them.
  Spec->Flags    |= PRINT_PRECISION;
  Spec->Precision = STATUS_HEX_DIGITS;
  PrintNumber (Output, Spec, (UINT32)Status, 16, FALSE);
}

// Digits or '*' for a width or precision; *Negative is TRUE when the
// argument of '*' is negative.
STATIC UINTN ParseCount (IN OUT CONST CHAR8 **Format, IN OUT BASE_LIST *Arguments, OUT BOOLEAN *Negative) {
  *Negative = FALSE;
  if (**Format == '*') {
    (*Format)++;
    INT32 Count = (INT32)(UINT32)NextArgument (Arguments, FALSE);
    *Negative   = (BOOLEAN)(Count < 0);
    return Count < 0 ? 0 - (UINTN)(INT64)Count : (UINTN)Count;
  }
  UINTN Count = 0;
  for (; **Format >= '0' && **Format <= '9'; (*Format)++) {
    Count = Count * 10 + (UINTN)(**Format - '0');
  }
  return Count;
}

// Flags, width, precision and size of a conversion; leaves Format at the
// conversion character.
STATIC VOID ParseSpec (IN OUT CONST CHAR8 **Format, IN OUT BASE_LIST *Arguments, OUT PRINT_SPEC *Spec) {
  for (; **Format != '\0'; (*Format)++) {
    UINTN Bit = IndexOf (mFlagCharacters, **Format);
    if (mFlagCharacters[Bit] == '\0') {
      break;
    }
    Spec->Flags |= (UINTN)1 << Bit;
  }

  BOOLEAN Negative;
  Spec->Width = ParseCount (Format, Arguments, &Negative);
  if (Negative) {
    Spec->Flags |= PRINT_LEFT_JUSTIFY;
  }
  if (**Format == '.') {
    (*Format)++;
    Spec->Precision = ParseCount (Format, Arguments, &Negative);
    // A negative precision counts as none, as in C.
    if (!Negative) {
      Spec->Flags |= PRINT_PRECISION;
    }
  }
  for (; **Format == 'l' || **Format == 'L'; (*Format)++) {
    Spec->Flags |= PRINT_LONG;
  }
}

// The index of a conversion in mConversions, CONVERSION_NONE for any other
// character; without PcdPrintAllConversions only the driver's own three.
STATIC UINTN ConversionKind (IN CHAR8 Character) {
  if (PcdPrintAllConversions) {
    return IndexOf (mConversions, Character);
  }
  switch (Character) {
    case 'a':
      return CONVERSION_ASCII;
    case 'd':
      return CONVERSION_SIGNED;
    case 'r':
      return CONVERSION_STATUS;
    default:
      return CONVERSION_NONE;
  }
}

VOID PrintFormatted (IN OUT PRINT_OUTPUT *Output, IN CONST CHAR8 *Format, IN BASE_LIST Arguments) {
  for (; *Format != '\0'; Format++) {
    CHAR8 Character = *Format;

    if (Character == '\n' || Character == '\r') {
      CHAR8 Next = Format[1];
      if ((Next == '\n' || Next == '\r') && Next != Character) {
        Format++;
        Character = '\n';
      }
      if (Character == '\n') {
        PrintRepeated (Output, '\r', 1);
      }
    }
    if (Character != '%') {
      PrintRepeated (Output, Character, 1);
      continue;
    }

    Format++;
    PRINT_SPEC Spec;
    Spec.Flags     = 0;
    Spec.Width     = 0;
    Spec.Precision = 0;
    if (PcdPrintAllConversions) {
      ParseSpec (&Format, &Arguments, &Spec);
    }

    if (*Format == '\0') {
      return;
    }
    // Each argument is one 8-byte slot; read it once, before the dispatch.
    UINTN  Kind  = ConversionKind (*Format);
    UINT64 Value = 0;
    if (Kind < CONVERSION_NONE) {
      if (Kind >= CONVERSION_POINTER) {
        Spec.Flags |= PRINT_LONG;
      }
      Value = NextArgument (&Arguments, (BOOLEAN)((Spec.Flags & PRINT_LONG) != 0));
    }

    if (Kind == CONVERSION_CHARACTER) {
      CHAR8 Letter = (CHAR8)Value;
      PrintField (Output, &Spec, 0, 0, &Letter, 1, 1);
    } else if (Kind < CONVERSION_POINTER + 1) {
      // d, u, x, X and p.
      PrintNumber (Output, &Spec, Value, Kind <= CONVERSION_UNSIGNED ? 10 : 16, (BOOLEAN)(Kind == CONVERSION_SIGNED));
    } else if (Kind < CONVERSION_GUID) {
      // a, s and S.
      PrintText (Output, &Spec, (CONST VOID *)(UINTN)Value, Kind == CONVERSION_ASCII ? 1 : 2);
    } else if (Kind == CONVERSION_GUID) {
      PrintGuid (Output, &Spec, (CONST GUID *)(UINTN)Value);
    } else if (Kind == CONVERSION_STATUS) {
      PrintStatus (Output, &Spec, Value);
    } else {
      // "%%", and any conversion not listed above, prints the character.
      PrintRepeated (Output, *Format, 1);
    }
  }
}
