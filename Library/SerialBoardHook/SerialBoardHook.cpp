// Serial board bring-up: the platform controller forwards the UART ranges
// and the Super I/O configuration port to the LPC bus, and the Super I/O
// places and activates its two UART logical devices.
#include <Library/IoLib.h>
#include <Library/PlatformHookLib.h>

#include "Library/SerialBoardHook/SerialBoardHook.h"

// PCI configuration mechanism #1 (PCI Local Bus 3.0, 3.2.2.3.2).
#define PCI_CONFIG_ADDRESS_PORT  0xCF8
#define PCI_CONFIG_DATA_PORT     0xCFC

// Enable bit, bus 0, device 31, function 1, register 0x10: the register
// window's BAR 0. The low 8 bits of the BAR are type and attribute bits.
#define WINDOW_BAR_CONFIG_ADDRESS  0x8000F910u
#define WINDOW_BASE_MASK           0xFFFFFF00u
#define WINDOW_BAR_ABSENT          0xFFFFFFFFu

// Copies of the LPC decode registers inside the register window.
#define WINDOW_DECODE_RANGES_OFFSET   0xEF2770u
#define WINDOW_DECODE_ENABLES_OFFSET  0xEF2774u

// LPC I/O decode ranges: COM A 0x3F8 (bits 2:0 = 0), COM B 0x2F8
// (bits 6:4 = 1), parallel port 0x378 (bits 9:8 = 0), floppy 0x370 (bit 12).
#define LPC_DECODE_RANGES       0x1010u
#define LPC_DECODE_RANGES_MASK  0x1377u

// LPC I/O decode enables: COM A, COM B, floppy, keyboard controller,
// configuration ports 0x2E/0x2F and 0x4E/0x4F. The window copy holds only
// the four legacy-device enables (bits 3:0).
#define LPC_DECODE_ENABLES       0x340Bu
#define LPC_DECODE_ENABLES_MASK  0x000Fu

// Enable bit, bus 0, device 31, function 0, register 0x80: the LPC bridge's
// decode ranges (0x80) and decode enables (0x82) in one dword.
#define LPC_DECODE_CONFIG_ADDRESS  0x8000F880u
#define LPC_DECODE_VALUE           ((LPC_DECODE_ENABLES << 16) | LPC_DECODE_RANGES)

// Super I/O configuration index and data ports.
#define SIO_INDEX_PORT  0x4E
#define SIO_DATA_PORT   0x4F

// Common Super I/O configuration registers.
#define SIO_LOGICAL_DEVICE_SELECT  0x07
#define SIO_ACTIVATE               0x30
#define SIO_BASE_HIGH              0x60
#define SIO_BASE_LOW               0x61
#define SIO_INTERRUPT              0x70
#define SIO_ACTIVATED              0x01

#define SIO_UART_A_DEVICE  0x03
#define SIO_UART_B_DEVICE  0x02

const SUPER_IO_REGISTER_WRITE  mSuperIoUartTable[10] = {
  { SIO_LOGICAL_DEVICE_SELECT, SIO_UART_A_DEVICE },
  { SIO_BASE_HIGH,             0x03              },
  { SIO_BASE_LOW,              0xF8              },
  { SIO_INTERRUPT,             0x04              },
  { SIO_ACTIVATE,              SIO_ACTIVATED     },
  { SIO_LOGICAL_DEVICE_SELECT, SIO_UART_B_DEVICE },
  { SIO_BASE_HIGH,             0x02              },
  { SIO_BASE_LOW,              0xF8              },
  { SIO_INTERRUPT,             0x03              },
  { SIO_ACTIVATE,              SIO_ACTIVATED     },
};

VOID
EFIAPI
ConfigureSuperIoUarts (
  VOID
  )
{
  UINT8  UartAActivation;
  UINT8  UartBActivation;
  UINTN  Index;

  IoWrite8 (SIO_INDEX_PORT, SIO_LOGICAL_DEVICE_SELECT);
  IoWrite8 (SIO_DATA_PORT, SIO_UART_A_DEVICE);
  IoWrite8 (SIO_INDEX_PORT, SIO_ACTIVATE);
  UartAActivation = IoRead8 (SIO_DATA_PORT);

  IoWrite8 (SIO_INDEX_PORT, SIO_LOGICAL_DEVICE_SELECT);
  IoWrite8 (SIO_DATA_PORT, SIO_UART_B_DEVICE);
  IoWrite8 (SIO_INDEX_PORT, SIO_ACTIVATE);
  UartBActivation = IoRead8 (SIO_DATA_PORT);

  // Earlier firmware set the UARTs up: leave the Super I/O as it is.
  if (UartAActivation == SIO_ACTIVATED) {
    return;
  }

  if (UartBActivation == SIO_ACTIVATED) {
    return;
  }

  for (Index = 0; Index < ARRAY_SIZE (mSuperIoUartTable); Index++) {
    IoWrite8 (SIO_INDEX_PORT, mSuperIoUartTable[Index].Index);
    IoWrite8 (SIO_DATA_PORT, mSuperIoUartTable[Index].Value);
  }
}

VOID
EFIAPI
EnableLpcIoDecode (
  VOID
  )
{
  UINT32  WindowBar;
  UINTN   WindowBase;
  UINT32  DecodeRanges;
  UINT32  DecodeEnables;

  IoWrite32 (PCI_CONFIG_ADDRESS_PORT, WINDOW_BAR_CONFIG_ADDRESS);
  WindowBar  = IoRead32 (PCI_CONFIG_DATA_PORT);
  WindowBase = WindowBar & WINDOW_BASE_MASK;

  // A hidden or absent function reads all ones, an unassigned BAR zero:
  // there is no window whose copies could be written.
  if ((WindowBar != WINDOW_BAR_ABSENT) && (WindowBase != 0)) {
    DecodeRanges = MmioRead32 (WindowBase + WINDOW_DECODE_RANGES_OFFSET);
    MmioWrite32 (WindowBase + WINDOW_DECODE_RANGES_OFFSET, (DecodeRanges & ~LPC_DECODE_RANGES_MASK) | LPC_DECODE_RANGES);
    DecodeEnables = MmioRead32 (WindowBase + WINDOW_DECODE_ENABLES_OFFSET);
    MmioWrite32 (WindowBase + WINDOW_DECODE_ENABLES_OFFSET, (DecodeEnables & ~LPC_DECODE_ENABLES_MASK) | (LPC_DECODE_ENABLES & LPC_DECODE_ENABLES_MASK));
  }

  IoWrite32 (PCI_CONFIG_ADDRESS_PORT, LPC_DECODE_CONFIG_ADDRESS);
  IoWrite32 (PCI_CONFIG_DATA_PORT, LPC_DECODE_VALUE);

  ConfigureSuperIoUarts ();
}

RETURN_STATUS
EFIAPI
PlatformHookSerialPortInitialize (
  VOID
  )
{
  EnableLpcIoDecode ();
  return RETURN_SUCCESS;
}
