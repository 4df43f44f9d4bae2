// Names of status codes for %r (UEFI 2.10, Appendix D).
#include "Kit/BasePrintLib/PrintInternal.h"

// One string, names separated by NUL: success and warnings 1 to 5, then
// errors 1 to 33. No pointer table, so the image carries no relocations
// for it.
STATIC CONST CHAR8 mStatusNames[] =
  "Success\0"
  "Warning Unknown Glyph\0"
  "Warning Delete Failure\0"
  "Warning Write Failure\0"
  "Warning Buffer Too Small\0"
  "Warning Stale Data\0"
  "Load Error\0"
  "Invalid Parameter\0"
  "Unsupported\0"
  "Bad Buffer Size\0"
  "Buffer Too Small\0"
  "Not Ready\0"
  "Device Error\0"
  "Write Protected\0"
  "Out of Resources\0"
  "Volume Corrupt\0"
  "Volume Full\0"
  "No Media\0"
  "Media changed\0"
  "Not Found\0"
  "Access Denied\0"
  "No Response\0"
  "No mapping\0"
  "Time out\0"
  "Not started\0"
  "Already started\0"
  "Aborted\0"
  "ICMP Error\0"
  "TFTP Error\0"
  "Protocol Error\0"
  "Incompatible Version\0"
  "Security Violation\0"
  "CRC Error\0"
  "End of Media\0"
  "Reserved (29)\0"
  "Reserved (30)\0"
  "End of File\0"
  "Invalid Language\0"
  "Compromised Data";

#define LAST_WARNING_NAMED  5
#define LAST_ERROR_NAMED    33

CONST CHAR8 *StatusName (IN RETURN_STATUS Status) {
  UINTN Index;

  if ((Status & MAX_BIT) != 0) {
    Index = Status & ~MAX_BIT;
    if (Index < 1 || Index > LAST_ERROR_NAMED) {
      return nullptr;
    }
    Index += LAST_WARNING_NAMED;
  } else {
    if (Status > LAST_WARNING_NAMED) {
      return nullptr;
    }
    Index = Status;
  }

  CONST CHAR8 *Name = mStatusNames;
  for (; Index > 0; Index--) {
    while (*Name != '\0') {
      Name++;
    }
    Name++;
  }
  return Name;
}
