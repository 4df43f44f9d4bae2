// Host tests only: puts the globals back to their loaded-image state.
#include <Library/UefiBootServicesTableLib.h>

#include "UefiBootServicesTableLibReset.h"

VOID
UefiBootServicesTableLibResetForTest (
  VOID
  )
{
  gImageHandle = nullptr;
  gST          = nullptr;
  gBS          = nullptr;
}
