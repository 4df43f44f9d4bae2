// Operations shared by the serial console's files and visible to its tests.
#pragma once

#include <Uefi.h>

// 16550 registers, in register units from the base (16550 datasheet,
// register summary); each unit is PcdSerialRegisterStride bytes.
#define SERIAL_REGISTER_THR  0  // transmit holding (write)
#define SERIAL_REGISTER_DLL  0  // divisor latch low, while LCR.DLAB is set
#define SERIAL_REGISTER_IER  1  // interrupt enable
#define SERIAL_REGISTER_DLM  1  // divisor latch high, while LCR.DLAB is set
#define SERIAL_REGISTER_IIR  2  // interrupt identification (read)
#define SERIAL_REGISTER_FCR  2  // FIFO control (write)
#define SERIAL_REGISTER_LCR  3  // line control
#define SERIAL_REGISTER_MCR  4  // modem control
#define SERIAL_REGISTER_LSR  5  // line status
#define SERIAL_REGISTER_MSR  6  // modem status

// FCR fields taken from PcdSerialFifoControl.
#define FCR_FIFO_ENABLE  0x01
#define FCR_CLEAR_RX     0x02
#define FCR_CLEAR_TX     0x04
#define FCR_FIFO64       0x20

UINT8   EFIAPI SerialRegisterRead (IN UINTN Base, IN UINTN Offset);
VOID    EFIAPI SerialRegisterWrite (IN UINTN Base, IN UINTN Offset, IN UINT8 Value);
UINTN   EFIAPI FindSerialRegisterBase (VOID);
BOOLEAN EFIAPI SerialTransmitAllowed (IN UINTN Base);
