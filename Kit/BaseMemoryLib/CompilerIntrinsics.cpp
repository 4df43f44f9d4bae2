// The C memory routines that the compiler emits calls to for struct copies
// and initialisers. The image is built with -fno-builtin, so these byte
// loops are not turned back into calls of themselves.
#include <Base.h>

extern "C" {

void *memset (void *Buffer, int Value, __SIZE_TYPE__ Length) {
  UINT8 *Bytes = (UINT8 *)Buffer;
  while (Length-- > 0) {
    *Bytes++ = (UINT8)Value;
  }
  return Buffer;
}

void *memmove (void *Destination, const void *Source, __SIZE_TYPE__ Length) {
  UINT8       *To   = (UINT8 *)Destination;
  CONST UINT8 *From = (CONST UINT8 *)Source;
  if (To > From && To < From + Length) {
    while (Length > 0) {
      Length--;
      To[Length] = From[Length];
    }
  } else {
    while (Length-- > 0) {
      *To++ = *From++;
    }
  }
  return Destination;
}

void *memcpy (void *Destination, const void *Source, __SIZE_TYPE__ Length) {
  return memmove (Destination, Source, Length);
}

int memcmp (const void *Left, const void *Right, __SIZE_TYPE__ Length) {
  CONST UINT8 *A = (CONST UINT8 *)Left;
  CONST UINT8 *B = (CONST UINT8 *)Right;
  for (; Length > 0; Length--, A++, B++) {
    if (*A != *B) {
      return (int)*A - (int)*B;
    }
  }
  return 0;
}

}
