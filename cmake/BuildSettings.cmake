# The driver's build settings: one entry each, read by the board settings
# reader (cmake/BoardSettings.cmake) and by the page generator
# (cmake/ConfigurationDoc.cmake, docs/configuration.md).
#
# qv_setting(<Name> TYPE <BOOLEAN|UINT8|UINT32|UINT64|BYTES>
#            [BITS <mask>] [ONE_OF <value>...] [MIN <value>]
#            VALUES <text> MEANING <text> SOURCE <text>)
#
# <Name> is the constant the driver reads (Include/BuildSettings.h); its
# compiler override is QV_PCD_ followed by the name in capitals with
# underscores, without a leading "Pcd" (PcdSerialRegisterBase:
# QV_PCD_SERIAL_REGISTER_BASE). Each default is the one that header gives
# the override, read from there. BITS, ONE_OF and MIN are the checks on the
# value alone; the checks that compare settings with each other are
# qv_check_setting_combinations (cmake/BoardSettings.cmake). VALUES says in
# words what the checks allow, for the page.

set(QV_SETTINGS_HEADER ${CMAKE_CURRENT_LIST_DIR}/../Include/BuildSettings.h)
set(QV_SETTINGS)

macro(qv_setting name)
  cmake_parse_arguments(S "" "TYPE;BITS;MIN;VALUES;MEANING;SOURCE" "ONE_OF" ${ARGN})
  list(APPEND QV_SETTINGS ${name})
  foreach(field TYPE BITS MIN ONE_OF VALUES MEANING SOURCE)
    set(QV_SETTING_${name}_${field} "${S_${field}}")
  endforeach()
endmacro()

# ---- Image entry (Library/UefiDriverEntryPoint) ----
qv_setting(RequiredUefiRevision TYPE UINT32
  VALUES "0, or a revision: major version in bits 31:16 (at least 1), minor in bits 15:0 (0 to 99: 2.70 is 0x00020046)"
  MEANING "lowest system-table revision the image starts on: below it the entry returns EFI_INCOMPATIBLE_VERSION at once. 0 accepts any"
  SOURCE "UEFI 2.10, 4.2.1 (EFI_TABLE_HEADER.Revision)")
qv_setting(ModuleUnloadCount TYPE UINT8 ONE_OF 0
  VALUES "0: the module declares no unload function"
  MEANING "unload functions the module declares: above 0 the entry would register an unload handler that runs them"
  SOURCE "UEFI 2.10, 9.1 (EFI_LOADED_IMAGE_PROTOCOL.Unload)")

# ---- Board table installer (Quorvalin) ----
qv_setting(PcdDefaultBoardId TYPE UINT8 ONE_OF 14 15
  VALUES "14 or 15: the boards whose table files the driver names"
  MEANING "the board whose ACPI table file the driver installs: 14 {0A6A8929-E21C-4293-883B-425EB8013A2D}, 15 {0A6A8928-E21B-4292-883B-425EB8013A2C}"
  SOURCE "PI 1.8 Vol. 3, 2.2.3 (file name) and UEFI 2.10, 20.2 (ACPI Table protocol)")

# ---- Debug library (Library/BaseDebugLibSerialPort) ----
qv_setting(PcdDebugPropertyMask TYPE UINT8 BITS 0x3F
  VALUES "bits 5:0: 0x01 assertions, 0x02 messages, 0x04 and 0x08 no effect here, 0x10 breakpoint after an assertion, 0x20 dead loop after one (without 0x10)"
  MEANING "what the debug library does: which reports it makes and how an assertion ends"
  SOURCE "")
qv_setting(PcdFixedDebugPrintErrorLevel TYPE UINT32
  VALUES "any 32-bit value: each set bit lets messages of that level through"
  MEANING "build-time filter applied before a message is formatted, ahead of the run-time print level"
  SOURCE "")

# ---- Print-level service (Library/PrintLevel) ----
qv_setting(PcdDebugPrintErrorLevel TYPE UINT32
  VALUES "any 32-bit value: not 0 fixes the print level at start-up, 0 leaves it to the HOB, CMOS or the fallback"
  MEANING "default run-time print level (DEBUG_ERROR 0x80000000, DEBUG_WARN 0x2, DEBUG_INFO 0x40)"
  SOURCE "")
qv_setting(PcdFallbackPrintLevel TYPE UINT64 BITS 0x80000000FFFFFFFF
  VALUES "bit 63 set (the word is valid) or clear, bits 31:0 the level, bits 62:32 clear"
  MEANING "print level used when the system table lists no configuration tables at all"
  SOURCE "UEFI 2.10, 4.6 (configuration table)")

# ---- Serial console (Library/SerialConsole) ----
qv_setting(PcdSerialUseMmio TYPE BOOLEAN
  VALUES "TRUE or FALSE"
  MEANING "the primary UART's registers lie in memory space (TRUE) or in I/O space (FALSE), and with a PCI path the kind of BAR, bridge window and decode enable the lookup takes. The console pair 0x3F8/0x2F8 stays in I/O space"
  SOURCE "PCI Local Bus 3.0, 6.2.5.1 (BARs)")
qv_setting(PcdSerialRegisterAccessWidth TYPE UINT8 ONE_OF 8 32
  VALUES "8 or 32 (32 only takes effect with PcdSerialUseMmio TRUE)"
  MEANING "bits per access to a memory-space register: 32 reads and writes whole dwords, the register in the low byte"
  SOURCE "16550 datasheet, register summary")
qv_setting(PcdSerialRegisterStride TYPE UINT32 MIN 1
  VALUES "at least 1: a multiple of 4 with 32-bit accesses"
  MEANING "bytes from one register of the primary UART to the next"
  SOURCE "16550 datasheet, register summary")
qv_setting(PcdSerialRegisterBase TYPE UINT64 MIN 1
  VALUES "not 0. In I/O space its eight registers end by 0xFFFF. With 32-bit accesses a multiple of 4. With a PCI path below 4 GiB and aligned as the BAR holds it (8 bytes for I/O, 16 for memory)"
  MEANING "the primary UART's fixed base, and with a PCI path the address written into the UART's BAR when that BAR is empty"
  SOURCE "PCI Local Bus 3.0, 6.2.5.1 (BAR alignment)")
qv_setting(PcdSerialPciDeviceInfo TYPE BYTES
  VALUES "4-byte records (Device 0-31, Function 0-7, PmcsrOffset low and high byte: 0 or a dword offset 0x44 to 0xFC), the bridges from bus 0 down and then the UART, closed by a record whose Device is 0xFF and followed by nothing but such end records"
  MEANING "the PCI path to a PCI UART: nothing but end records (the default) means the fixed base"
  SOURCE "PCI-to-PCI Bridge 1.2, 3.2.5 (bus numbers, windows) and PCI Power Management 1.2, 3.2.4 (PMCSR)")
qv_setting(PcdSerialFifoControl TYPE UINT8 BITS 0xEF
  VALUES "an FCR value with reserved bit 4 clear: only bit 0 (FIFOs on) and bit 5 (64-byte FIFO) take effect"
  MEANING "FIFO control written when a UART is programmed and when the PCI UART leaves D3hot"
  SOURCE "16550 datasheet (FCR) and 16750 datasheet (FCR bit 5)")
qv_setting(PcdSerialExtendedTxFifoSize TYPE UINT32 MIN 1
  VALUES "1 to 0xFFFFFFFF: at most the UARTs' FIFO depth in 64-byte mode, or bytes are lost"
  MEANING "bytes written back to back per burst when FIFO control bits 0 and 5 are both set"
  SOURCE "16750 datasheet, FCR bit 5")
qv_setting(PcdSerialLineControl TYPE UINT8 BITS 0x3F
  VALUES "bits 5:0 only: word length (1:0), stop bits (2), parity (5:3)"
  MEANING "the frame format both console UARTs are given (0x03: 8 data bits, no parity, 1 stop bit)"
  SOURCE "16550 datasheet, LCR")
qv_setting(PcdSerialUseHardwareFlowControl TYPE BOOLEAN
  VALUES "TRUE or FALSE"
  MEANING "hold each byte while the far end drops CTS with DSR up"
  SOURCE "16550 datasheet, MSR")
qv_setting(PcdSerialDetectCable TYPE BOOLEAN
  VALUES "TRUE or FALSE. TRUE needs PcdSerialUseHardwareFlowControl TRUE"
  MEANING "with flow control: also hold while DSR is down (no cable), so output waits for a cable"
  SOURCE "16550 datasheet, MSR")

# ---- Kit: PrintLib ----
qv_setting(PcdPrintAllConversions TYPE BOOLEAN
  VALUES "TRUE or FALSE"
  MEANING "FALSE: the formatter carries only the conversions the driver's own messages use (%a, %d, %r). TRUE: every conversion and option of the kit, in a larger image"
  SOURCE "")

# ---- Kit: PciExpressLib ----
qv_setting(PcdPciExpressBaseAddress TYPE UINT64 BITS 0xFFFFFFFFF0000000 MIN 1
  VALUES "not 0, a multiple of 256 MiB (0x10000000)"
  MEANING "base of the PCI Express configuration window, 256 buses of 1 MiB each"
  SOURCE "PCI Express Base 4.0, 7.2.2")
