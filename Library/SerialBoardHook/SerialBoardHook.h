// Steps of the serial board bring-up, visible to the hook's tests.
#pragma once

#include <Uefi.h>

// Super I/O configuration register and the value written to it.
typedef struct {
  UINT8    Index;
  UINT8    Value;
} SUPER_IO_REGISTER_WRITE;

extern const SUPER_IO_REGISTER_WRITE  mSuperIoUartTable[10];

VOID EFIAPI EnableLpcIoDecode (VOID);
VOID EFIAPI ConfigureSuperIoUarts (VOID);
