// Host tests only: puts gRT back to its loaded-image state.
#include <Library/UefiRuntimeServicesTableLib.h>

#include "UefiRuntimeServicesTableLibReset.h"

VOID
UefiRuntimeServicesTableLibResetForTest (
  VOID
  )
{
  gRT = nullptr;
}
