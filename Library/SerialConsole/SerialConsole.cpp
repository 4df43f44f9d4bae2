// Serial console: every byte goes to the UART at 0x3F8 and then to the one
// at 0x2F8, by polling. Nothing is kept between calls; what is needed about
// a UART is read back from its registers.
#include <BuildSettings.h>
#include <Library/IoLib.h>
#include <Library/PciLib.h>
#include <Library/PlatformHookLib.h>
#include <Library/SerialPortLib.h>

#include "Library/SerialConsole/SerialConsoleInternal.h"

// The console pair, always taken in this order.
#define CONSOLE_UART_A_BASE  0x3F8
#define CONSOLE_UART_B_BASE  0x2F8

// Divisor for 115200 baud from the 16550 divisor base of 115200
// (1.8432 MHz clock / 16).
#define CONSOLE_DIVISOR_BASE  115200
#define CONSOLE_BAUD_RATE     115200
#define CONSOLE_DIVISOR       (CONSOLE_DIVISOR_BASE / CONSOLE_BAUD_RATE)

// 16550 datasheet: LCR, LSR, IIR and MSR fields.
#define LCR_DLAB                0x80
#define LCR_FORMAT_MASK         0x3F  // word length, stop bits, parity
#define LSR_THRE                0x20  // holding register empty
#define LSR_TEMT                0x40  // holding and shift register empty
#define IIR_FIFO_STATE_MASK     0xC0
#define IIR_FIFOS_ENABLED       0xC0
#define MSR_CTS                 0x10
#define MSR_DSR                 0x20

// FIFO depth of the 16550 and its 64-byte mode.
#define FIFO_DEPTH_DISABLED  1
#define FIFO_DEPTH_16550     16

// Configuration register 0xFC of 0:0.0 reading 4 selects strict FIFO
// handling: the primary UART's FIFOs are cleared before output, and a burst
// goes out only while they report enabled (IIR bits 7:6 = 11).
#define STRICT_FIFO_CONFIG_ADDRESS  PCI_LIB_ADDRESS (0, 0, 0, 0xFC)
#define STRICT_FIFO_REQUIRED        4

UINT8
EFIAPI
SerialRegisterRead (
  IN UINTN  Base,
  IN UINTN  Offset
  )
{
  UINTN  Address;

  Address = Base + Offset * PcdSerialRegisterStride;
  if constexpr (!PcdSerialUseMmio) {
    return IoRead8 (Address);
  } else if constexpr (PcdSerialRegisterAccessWidth == 32) {
    return (UINT8)MmioRead32 (Address);
  } else {
    return MmioRead8 (Address);
  }
}

VOID
EFIAPI
SerialRegisterWrite (
  IN UINTN  Base,
  IN UINTN  Offset,
  IN UINT8  Value
  )
{
  UINTN  Address;

  Address = Base + Offset * PcdSerialRegisterStride;
  if constexpr (!PcdSerialUseMmio) {
    IoWrite8 (Address, Value);
  } else if constexpr (PcdSerialRegisterAccessWidth == 32) {
    MmioWrite32 (Address, (UINT32)Value);
  } else {
    MmioWrite8 (Address, Value);
  }
}

// The console pair are the Super I/O's UARTs, which the board bring-up
// decodes on the LPC bus in I/O space: one byte a port, one port a
// register, whatever the primary UART's register settings say (those may
// place a PCI UART in memory space, where 0x3F8 is RAM).
STATIC
UINT8
ConsoleRegisterRead (
  IN UINTN  Base,
  IN UINTN  Offset
  )
{
  return IoRead8 (Base + Offset);
}

STATIC
VOID
ConsoleRegisterWrite (
  IN UINTN  Base,
  IN UINTN  Offset,
  IN UINT8  Value
  )
{
  IoWrite8 (Base + Offset, Value);
}

BOOLEAN
EFIAPI
SerialTransmitAllowed (
  IN UINTN  Base
  )
{
  UINT8  ModemStatus;

  if constexpr (!PcdSerialUseHardwareFlowControl) {
    return TRUE;
  } else {
    ModemStatus = ConsoleRegisterRead (Base, SERIAL_REGISTER_MSR) & (MSR_DSR | MSR_CTS);
    if constexpr (PcdSerialDetectCable) {
      // Hold while no cable is present or the far end is not ready.
      return (BOOLEAN)(ModemStatus == (MSR_DSR | MSR_CTS));
    } else {
      // A cable (DSR) whose far end holds CTS low stops output; with no
      // cable at all the bytes go out.
      return (BOOLEAN)(ModemStatus != MSR_DSR);
    }
  }
}

STATIC
VOID
WaitForLineStatus (
  IN UINTN  Base,
  IN UINT8  Bits
  )
{
  while ((ConsoleRegisterRead (Base, SERIAL_REGISTER_LSR) & Bits) != Bits) {
  }
}

// A UART counts as set up when its frame format matches the setting and its
// divisor is the console's; otherwise it is programmed from scratch.
STATIC
VOID
InitializeConsoleUart (
  IN UINTN  Base
  )
{
  BOOLEAN  SetUp;
  UINT32   Divisor;

  SetUp = (BOOLEAN)((ConsoleRegisterRead (Base, SERIAL_REGISTER_LCR) & LCR_FORMAT_MASK) == (PcdSerialLineControl & LCR_FORMAT_MASK));

  ConsoleRegisterWrite (Base, SERIAL_REGISTER_LCR, (UINT8)(ConsoleRegisterRead (Base, SERIAL_REGISTER_LCR) | LCR_DLAB));
  Divisor  = (UINT32)ConsoleRegisterRead (Base, SERIAL_REGISTER_DLM) << 8;
  Divisor |= ConsoleRegisterRead (Base, SERIAL_REGISTER_DLL);
  ConsoleRegisterWrite (Base, SERIAL_REGISTER_LCR, (UINT8)(ConsoleRegisterRead (Base, SERIAL_REGISTER_LCR) & ~LCR_DLAB));

  if (Divisor != CONSOLE_DIVISOR) {
    SetUp = FALSE;
  }

  if (SetUp) {
    return;
  }

  WaitForLineStatus (Base, LSR_TEMT | LSR_THRE);
  ConsoleRegisterWrite (Base, SERIAL_REGISTER_LCR, LCR_DLAB);
  ConsoleRegisterWrite (Base, SERIAL_REGISTER_DLM, (UINT8)(CONSOLE_DIVISOR >> 8));
  ConsoleRegisterWrite (Base, SERIAL_REGISTER_DLL, (UINT8)(CONSOLE_DIVISOR & 0xFF));
  ConsoleRegisterWrite (Base, SERIAL_REGISTER_LCR, (UINT8)(PcdSerialLineControl & LCR_FORMAT_MASK));
  ConsoleRegisterWrite (Base, SERIAL_REGISTER_FCR, 0x00);
  ConsoleRegisterWrite (Base, SERIAL_REGISTER_FCR, (UINT8)(PcdSerialFifoControl & (FCR_FIFO_ENABLE | FCR_FIFO64)));
  ConsoleRegisterWrite (Base, SERIAL_REGISTER_IER, 0x00);
  ConsoleRegisterWrite (Base, SERIAL_REGISTER_MCR, 0x00);
}

RETURN_STATUS
EFIAPI
SerialPortInitialize (
  VOID
  )
{
  RETURN_STATUS  Status;

  Status = PlatformHookSerialPortInitialize ();
  if (RETURN_ERROR (Status)) {
    return Status;
  }

  if (FindSerialRegisterBase () == 0) {
    return RETURN_DEVICE_ERROR;
  }

  InitializeConsoleUart (CONSOLE_UART_A_BASE);
  InitializeConsoleUart (CONSOLE_UART_B_BASE);
  return RETURN_SUCCESS;
}

// Transmit FIFO depth selected by the FIFO control setting.
STATIC constexpr UINTN  mTxFifoDepth =
  (PcdSerialFifoControl & FCR_FIFO_ENABLE) == 0 ? FIFO_DEPTH_DISABLED
  : (PcdSerialFifoControl & FCR_FIFO64) == 0    ? FIFO_DEPTH_16550
                                                : PcdSerialExtendedTxFifoSize;

UINTN
EFIAPI
SerialPortWrite (
  IN UINT8  *Buffer,
  IN UINTN  NumberOfBytes
  )
{
  UINTN    Base;
  BOOLEAN  StrictFifo;
  UINT8    FifoState;
  UINTN    Result;
  UINTN    Index;

  if (Buffer == nullptr) {
    return 0;
  }

  Base = FindSerialRegisterBase ();
  if (Base == 0) {
    return 0;
  }

  StrictFifo = (BOOLEAN)(PciRead8 (STRICT_FIFO_CONFIG_ADDRESS) == STRICT_FIFO_REQUIRED);

  if (NumberOfBytes == 0) {
    WaitForLineStatus (CONSOLE_UART_A_BASE, LSR_TEMT | LSR_THRE);
    WaitForLineStatus (CONSOLE_UART_B_BASE, LSR_TEMT | LSR_THRE);
    while (!SerialTransmitAllowed (CONSOLE_UART_A_BASE)) {
    }

    while (!SerialTransmitAllowed (CONSOLE_UART_B_BASE)) {
    }

    return 0;
  }

  if (StrictFifo) {
    SerialRegisterWrite (Base, SERIAL_REGISTER_FCR, FCR_FIFO_ENABLE | FCR_CLEAR_RX | FCR_CLEAR_TX);
  }

  Result = NumberOfBytes;
  while (NumberOfBytes != 0) {
    // A UART whose FIFOs are off would drop a burst: give up instead.
    Base = FindSerialRegisterBase ();
    if (Base == 0) {
      return 0;
    }

    FifoState = SerialRegisterRead (Base, SERIAL_REGISTER_IIR) & IIR_FIFO_STATE_MASK;
    if ((FifoState == 0) || (StrictFifo && (FifoState != IIR_FIFOS_ENABLED))) {
      return 0;
    }

    // Both transmitters drained, so a whole burst fits into each FIFO.
    WaitForLineStatus (CONSOLE_UART_A_BASE, LSR_TEMT);
    WaitForLineStatus (CONSOLE_UART_B_BASE, LSR_TEMT);

    for (Index = 0; (Index < mTxFifoDepth) && (NumberOfBytes != 0); Index++) {
      while (!SerialTransmitAllowed (CONSOLE_UART_A_BASE) && !SerialTransmitAllowed (CONSOLE_UART_B_BASE)) {
      }

      ConsoleRegisterWrite (CONSOLE_UART_A_BASE, SERIAL_REGISTER_THR, *Buffer);
      ConsoleRegisterWrite (CONSOLE_UART_B_BASE, SERIAL_REGISTER_THR, *Buffer);
      Buffer++;
      NumberOfBytes--;
    }
  }

  return Result;
}
