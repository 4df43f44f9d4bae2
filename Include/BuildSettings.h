// Build-time settings (Pcd...) with their shipped values, each tabled once.
// A board's settings.cmake overrides a value with the matching QV_PCD_...
// definition on the compiler command line, after checking it against
// cmake/BuildSettings.cmake, which also reads the defaults below (keep one
// "#define QV_PCD_X  value" line each); host tests override them directly.
#pragma once

#include <Base.h>

// ---- Image entry (UefiDriverEntryPoint) --------------------------------
#ifndef QV_PCD_REQUIRED_UEFI_REVISION
#define QV_PCD_REQUIRED_UEFI_REVISION  0
#endif
#ifndef QV_PCD_MODULE_UNLOAD_COUNT
#define QV_PCD_MODULE_UNLOAD_COUNT  0
#endif
inline constexpr UINT32 RequiredUefiRevision = QV_PCD_REQUIRED_UEFI_REVISION;
inline constexpr UINT8  ModuleUnloadCount    = QV_PCD_MODULE_UNLOAD_COUNT;

// ---- Board table installer (Quorvalin) ---------------------------------
#ifndef QV_PCD_DEFAULT_BOARD_ID
#define QV_PCD_DEFAULT_BOARD_ID  14
#endif
inline constexpr UINT8 PcdDefaultBoardId = QV_PCD_DEFAULT_BOARD_ID;

// ---- Debug library (BaseDebugLibSerialPort) ----------------------------
#ifndef QV_PCD_DEBUG_PROPERTY_MASK
#define QV_PCD_DEBUG_PROPERTY_MASK  0x1F
#endif
#ifndef QV_PCD_FIXED_DEBUG_PRINT_ERROR_LEVEL
#define QV_PCD_FIXED_DEBUG_PRINT_ERROR_LEVEL  0xFFFFFFFF
#endif
inline constexpr UINT8  PcdDebugPropertyMask         = QV_PCD_DEBUG_PROPERTY_MASK;
inline constexpr UINT32 PcdFixedDebugPrintErrorLevel = QV_PCD_FIXED_DEBUG_PRINT_ERROR_LEVEL;

// ---- Print-level service (PrintLevel) ----------------------------------
#ifndef QV_PCD_DEBUG_PRINT_ERROR_LEVEL
#define QV_PCD_DEBUG_PRINT_ERROR_LEVEL  0
#endif
#ifndef QV_PCD_FALLBACK_PRINT_LEVEL
#define QV_PCD_FALLBACK_PRINT_LEVEL  0
#endif
inline constexpr UINT32 PcdDebugPrintErrorLevel = QV_PCD_DEBUG_PRINT_ERROR_LEVEL;
inline constexpr UINT64 PcdFallbackPrintLevel   = QV_PCD_FALLBACK_PRINT_LEVEL;

// ---- Serial console (SerialConsole) ------------------------------------
#ifndef QV_PCD_SERIAL_USE_MMIO
#define QV_PCD_SERIAL_USE_MMIO  FALSE
#endif
#ifndef QV_PCD_SERIAL_REGISTER_ACCESS_WIDTH
#define QV_PCD_SERIAL_REGISTER_ACCESS_WIDTH  8
#endif
#ifndef QV_PCD_SERIAL_REGISTER_STRIDE
#define QV_PCD_SERIAL_REGISTER_STRIDE  1
#endif
#ifndef QV_PCD_SERIAL_REGISTER_BASE
#define QV_PCD_SERIAL_REGISTER_BASE  0x3F8
#endif
// Bytes of the PCI path to a PCI UART, 4 per record (Device, Function,
// PmcsrOffset little-endian); a Device of 0xFF ends the list.
#ifndef QV_PCD_SERIAL_PCI_DEVICE_INFO
#define QV_PCD_SERIAL_PCI_DEVICE_INFO  0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00
#endif
#ifndef QV_PCD_SERIAL_FIFO_CONTROL
#define QV_PCD_SERIAL_FIFO_CONTROL  0x07
#endif
#ifndef QV_PCD_SERIAL_EXTENDED_TX_FIFO_SIZE
#define QV_PCD_SERIAL_EXTENDED_TX_FIFO_SIZE  64
#endif
#ifndef QV_PCD_SERIAL_LINE_CONTROL
#define QV_PCD_SERIAL_LINE_CONTROL  0x03
#endif
#ifndef QV_PCD_SERIAL_USE_HARDWARE_FLOW_CONTROL
#define QV_PCD_SERIAL_USE_HARDWARE_FLOW_CONTROL  FALSE
#endif
#ifndef QV_PCD_SERIAL_DETECT_CABLE
#define QV_PCD_SERIAL_DETECT_CABLE  FALSE
#endif
inline constexpr BOOLEAN PcdSerialUseMmio                = QV_PCD_SERIAL_USE_MMIO;
inline constexpr UINT8   PcdSerialRegisterAccessWidth    = QV_PCD_SERIAL_REGISTER_ACCESS_WIDTH;
inline constexpr UINT32  PcdSerialRegisterStride         = QV_PCD_SERIAL_REGISTER_STRIDE;
inline constexpr UINT64  PcdSerialRegisterBase           = QV_PCD_SERIAL_REGISTER_BASE;
inline constexpr UINT8   PcdSerialPciDeviceInfo[]        = { QV_PCD_SERIAL_PCI_DEVICE_INFO };
inline constexpr UINT8   PcdSerialFifoControl            = QV_PCD_SERIAL_FIFO_CONTROL;
inline constexpr UINT32  PcdSerialExtendedTxFifoSize     = QV_PCD_SERIAL_EXTENDED_TX_FIFO_SIZE;
inline constexpr UINT8   PcdSerialLineControl            = QV_PCD_SERIAL_LINE_CONTROL;
inline constexpr BOOLEAN PcdSerialUseHardwareFlowControl = QV_PCD_SERIAL_USE_HARDWARE_FLOW_CONTROL;
inline constexpr BOOLEAN PcdSerialDetectCable            = QV_PCD_SERIAL_DETECT_CABLE;

static_assert (PcdSerialExtendedTxFifoSize >= 1);

// ---- Kit: PrintLib and BaseLib -----------------------------------------
// FALSE, as shipped: the formatter carries only what the driver's own
// formats use, %a, %d and %r, without flags, width, precision or size.
// TRUE: every conversion and option of the kit (Kit/BasePrintLib), as its
// own tests use them.
#ifndef QV_PCD_PRINT_ALL_CONVERSIONS
#define QV_PCD_PRINT_ALL_CONVERSIONS  FALSE
#endif
inline constexpr BOOLEAN PcdPrintAllConversions = QV_PCD_PRINT_ALL_CONVERSIONS;

// Read through PcdGet32 so an assertion names the generated constant.
inline constexpr UINT32 _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength   = 1000000;
inline constexpr UINT32 _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength = 1000000;
#define _PCD_GET_MODE_32_PcdMaximumAsciiStringLength    _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength
#define _PCD_GET_MODE_32_PcdMaximumUnicodeStringLength  _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength

// ---- Kit: PciExpressLib ------------------------------------------------
#ifndef QV_PCD_PCI_EXPRESS_BASE_ADDRESS
#define QV_PCD_PCI_EXPRESS_BASE_ADDRESS  0x80000000ULL
#endif
inline constexpr UINT64 PcdPciExpressBaseAddress = QV_PCD_PCI_EXPRESS_BASE_ADDRESS;
