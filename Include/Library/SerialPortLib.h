// Serial console: both UARTs of the board as one output device.
#pragma once

#include <Uefi.h>

RETURN_STATUS EFIAPI SerialPortInitialize (VOID);
UINTN         EFIAPI SerialPortWrite (IN UINT8 *Buffer, IN UINTN NumberOfBytes);
