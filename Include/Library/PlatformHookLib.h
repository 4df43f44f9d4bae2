// Board hook run before the serial console touches a UART.
#pragma once

#include <Uefi.h>

RETURN_STATUS EFIAPI PlatformHookSerialPortInitialize (VOID);
