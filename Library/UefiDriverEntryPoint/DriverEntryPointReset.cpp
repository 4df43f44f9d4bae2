// Host tests only: each test of the entry starts from a freshly loaded image.
#include <Library/UefiBootServicesTableLib/UefiBootServicesTableLibReset.h>
#include <Library/UefiRuntimeServicesTableLib/UefiRuntimeServicesTableLibReset.h>

#include "DriverEntryPointReset.h"

VOID
DriverEntryPointResetForTest (
  VOID
  )
{
  UefiBootServicesTableLibResetForTest ();
  UefiRuntimeServicesTableLibResetForTest ();
}
