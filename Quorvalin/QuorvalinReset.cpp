// Host tests only: puts the installer's module state back to its
// loaded-image value.
#include <Library/BaseMemoryLib.h>

#include "Quorvalin/Quorvalin.h"
#include "Quorvalin/QuorvalinReset.h"

VOID
QuorvalinResetForTest (
  VOID
  )
{
  ZeroMem (&gTableFileGuid, sizeof (gTableFileGuid));
}
