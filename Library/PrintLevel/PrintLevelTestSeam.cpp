// Host-only: restores the print-level service's loaded-image state.
#include "Library/PrintLevel/PrintLevelTestSeam.h"

#include "Library/PrintLevel/PrintLevelInternal.h"

VOID PrintLevelResetForTest (VOID) {
  mCurrentPrintLevel     = 0;
  mPrintLevelSettled     = FALSE;
  mPrintLevelSystemTable = nullptr;
}
