// The formatter core behind AsciiVSPrint, AsciiSPrint and AsciiBSPrint.
//
// Conversions: %a (ASCII string), %s and %S (UCS-2 strings), %c, %d, %u,
// %x and %X (upper-case hexadecimal both), %p, %g (GUID in registry form),
// %r (status name), %%. Flags - + space 0 and comma (thousands groups for
// decimal); width and precision as digits or *; l or L for 64-bit values.
// %t (time) is not supported: it prints "t" and consumes nothing.
//
// Line ends: LF, CR LF and LF CR in the format each become CR LF; a lone
// CR stays. Text from string arguments is copied unchanged.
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

// Conversions that take an argument; from 'p' on it is a 64-bit pointer.
STATIC CONST CHAR8 mConversions[] = "cduxXpasSgr";
#define FIRST_POINTER_CONVERSION  5

STATIC CONST CHAR8 mHexDigits[] = "0123456789ABCDEF";

typedef struct {
  UINTN Flags;
  UINTN Width;
  UINTN Precision;
} PRINT_SPEC;

STATIC UINT64 NextArgument (IN OUT PRINT_ARGUMENTS *Arguments, IN BOOLEAN Wide) {
  if (Arguments->UseBaseList) {
    return Wide ? BASE_ARG (Arguments->BaseList, UINT64) : BASE_ARG (Arguments->BaseList, UINT32);
  }
  return Wide ? VA_ARG (Arguments->VaList, UINT64) : VA_ARG (Arguments->VaList, UINT32);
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
  UINTN Used    = (Sign != 0 ? 1 : 0) + Zeros + Length;
  UINTN Padding = Spec->Width > Used ? Spec->Width - Used : 0;

  if ((Spec->Flags & PRINT_LEFT_JUSTIFY) == 0) {
    PrintRepeated (Output, ' ', Padding);
  }
  if (Sign != 0) {
    PrintRepeated (Output, Sign, 1);
  }
  PrintRepeated (Output, '0', Zeros);
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR8 Character = CharSize == 2 ? (CHAR8)((CONST CHAR16 *)Text)[Index] : ((CONST CHAR8 *)Text)[Index];
    PrintRepeated (Output, Character, 1);
  }
  if ((Spec->Flags & PRINT_LEFT_JUSTIFY) != 0) {
    PrintRepeated (Output, ' ', Padding);
  }
}

// The one number-to-text routine: decimal (signed or not) or hexadecimal.
STATIC VOID PrintNumber (IN OUT PRINT_OUTPUT *Output, IN CONST PRINT_SPEC *Spec, IN UINT64 Value, IN UINT32 Radix, IN BOOLEAN Signed) {
  CHAR8 Sign = 0;

  if (Signed) {
    INT64 SignedValue = (Spec->Flags & PRINT_LONG) != 0 ? (INT64)Value : (INT64)(INT32)(UINT32)Value;
    if (SignedValue < 0) {
      Sign  = '-';
      Value = 0 - (UINT64)SignedValue;
    } else {
      Value = (UINT64)SignedValue;
      Sign  = (Spec->Flags & PRINT_SIGN) != 0 ? '+' : ((Spec->Flags & PRINT_BLANK) != 0 ? ' ' : 0);
    }
  }

  // 20 decimal digits and 6 group separators fit.
  CHAR8 Digits[32];
  CHAR8 *Start = Digits + sizeof (Digits);
  BOOLEAN Grouped = (Spec->Flags & PRINT_COMMA) != 0 && Radix == 10;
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
  UINTN Used  = Length + (Sign != 0 ? 1 : 0);
  if ((Spec->Flags & PRINT_PRECISION) != 0) {
    Zeros = Spec->Precision > Length ? Spec->Precision - Length : 0;
  } else if ((Spec->Flags & (PRINT_ZERO_PAD | PRINT_LEFT_JUSTIFY)) == PRINT_ZERO_PAD) {
    Zeros = Spec->Width > Used ? Spec->Width - Used : 0;
  }
  PrintField (Output, Spec, Sign, Zeros, Start, Length, 1);
}

// A string of CharSize-byte characters, up to its NUL or the precision.
STATIC VOID PrintText (IN OUT PRINT_OUTPUT *Output, IN CONST PRINT_SPEC *Spec, IN CONST VOID *Text, IN UINTN CharSize) {
  if (Text == nullptr) {
    Text     = "<null string>";
    CharSize = 1;
  }
  UINTN MaxLength = (Spec->Flags & PRINT_PRECISION) != 0 ? Spec->Precision : PcdGet32 (PcdMaximumAsciiStringLength);
  UINTN Length    = CharSize == 2 ? StrnLenS ((CONST CHAR16 *)Text, MaxLength) : AsciiStrnLenS ((CONST CHAR8 *)Text, MaxLength);
  PrintField (Output, Spec, 0, 0, Text, Length, CharSize);
}

// Registry form, 8-4-4-4-12 hexadecimal digits (UEFI 2.10, Appendix A).
STATIC VOID PrintGuid (IN OUT PRINT_OUTPUT *Output, IN CONST PRINT_SPEC *Spec, IN CONST GUID *Guid) {
  if (Guid == nullptr) {
    PrintText (Output, Spec, "<null guid>", 1);
    return;
  }

  UINTN Slots[11];
  Slots[0] = Guid->Data1;
  Slots[1] = Guid->Data2;
  Slots[2] = Guid->Data3;
  for (UINTN Index = 0; Index < 8; Index++) {
    Slots[3 + Index] = Guid->Data4[Index];
  }

  CHAR8 Text[37];
  PRINT_OUTPUT Local;
  Local.Buffer    = Text;
  Local.Length    = 0;
  Local.MaxLength = sizeof (Text) - 1;
  PRINT_ARGUMENTS Arguments;
  Arguments.UseBaseList = TRUE;
  Arguments.BaseList    = Slots;
  PrintFormatted (&Local, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", &Arguments);
  PrintField (Output, Spec, 0, 0, Text, Local.Length, 1);
}

STATIC VOID PrintStatus (IN OUT PRINT_OUTPUT *Output, IN OUT PRINT_SPEC *Spec, IN RETURN_STATUS Status) {
  CONST CHAR8 *Name = StatusName (Status);
  if (Name != nullptr) {
    PrintText (Output, Spec, Name, 1);
    return;
  }
  // No name: the low 32 bits as "%08X" would print them.
  Spec->Flags    |= PRINT_PRECISION;
  Spec->Precision = 8;
  PrintNumber (Output, Spec, (UINT32)Status, 16, FALSE);
}

// Digits or '*' for a width or precision; *Negative is TRUE when the
// argument of '*' is negative.
STATIC UINTN ParseCount (IN OUT CONST CHAR8 **Format, IN OUT PRINT_ARGUMENTS *Arguments, OUT BOOLEAN *Negative) {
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

VOID PrintFormatted (IN OUT PRINT_OUTPUT *Output, IN CONST CHAR8 *Format, IN OUT PRINT_ARGUMENTS *Arguments) {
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

    PRINT_SPEC Spec;
    Spec.Flags     = 0;
    Spec.Precision = 0;
    for (Format++; *Format != '\0'; Format++) {
      UINTN Bit = IndexOf (mFlagCharacters, *Format);
      if (mFlagCharacters[Bit] == '\0') {
        break;
      }
      Spec.Flags |= (UINTN)1 << Bit;
    }

    BOOLEAN Negative;
    Spec.Width = ParseCount (&Format, Arguments, &Negative);
    if (Negative) {
      Spec.Flags |= PRINT_LEFT_JUSTIFY;
    }
    if (*Format == '.') {
      Format++;
      Spec.Precision = ParseCount (&Format, Arguments, &Negative);
      // A negative precision counts as none, as in C.
      if (!Negative) {
        Spec.Flags |= PRINT_PRECISION;
      }
    }
    for (; *Format == 'l' || *Format == 'L'; Format++) {
      Spec.Flags |= PRINT_LONG;
    }

    if (*Format == '\0') {
      return;
    }
    // Each argument is one 8-byte slot; read it once, before the dispatch.
    UINTN  Kind  = IndexOf (mConversions, *Format);
    UINT64 Value = 0;
    if (mConversions[Kind] != '\0') {
      if (Kind >= FIRST_POINTER_CONVERSION) {
        Spec.Flags |= PRINT_LONG;
      }
      Value = NextArgument (Arguments, (BOOLEAN)((Spec.Flags & PRINT_LONG) != 0));
    }

    switch (*Format) {
      case 'd':
        PrintNumber (Output, &Spec, Value, 10, TRUE);
        break;
      case 'u':
        PrintNumber (Output, &Spec, Value, 10, FALSE);
        break;
      case 'x':
      case 'X':
      case 'p':
        PrintNumber (Output, &Spec, Value, 16, FALSE);
        break;
      case 'c': {
        CHAR8 Letter = (CHAR8)Value;
        PrintField (Output, &Spec, 0, 0, &Letter, 1, 1);
        break;
      }
      case 'a':
        PrintText (Output, &Spec, (CONST VOID *)(UINTN)Value, 1);
        break;
      case 's':
      case 'S':
        PrintText (Output, &Spec, (CONST VOID *)(UINTN)Value, 2);
        break;
      case 'g':
        PrintGuid (Output, &Spec, (CONST GUID *)(UINTN)Value);
        break;
      case 'r':
        PrintStatus (Output, &Spec, Value);
        break;
      default:
        // "%%", and any conversion not listed above, prints the character.
        PrintRepeated (Output, *Format, 1);
        break;
    }
  }
}
