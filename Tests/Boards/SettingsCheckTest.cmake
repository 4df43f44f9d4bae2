# Each wrong value stops the settings check with a message naming the file
# and line, the setting, its value and what is wrong; a good file passes
# with the definitions it sets. Run as
#   cmake -DSOURCE=<tree> -DSCRATCH=<dir> -P SettingsCheckTest.cmake
cmake_minimum_required(VERSION 3.25)
set(failures 0)

# check(<name> <settings text> <expected exit: 0 or 1> <regex of the output>)
function(check name text expect pattern)
  string(MAKE_C_IDENTIFIER "${name}" id)
  set(dir ${SCRATCH}/${id})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/settings.cmake "# ${name}\n${text}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DBOARD=${dir} -P ${SOURCE}/cmake/CheckBoardSettings.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # CMake wraps long messages: read them as one line.
  string(REGEX REPLACE "\n *" " " flat "${out}")
  set(passed FALSE)
  if(rc EQUAL 0)
    set(passed TRUE)
  endif()
  set(good FALSE)
  if(expect EQUAL 0)
    set(good TRUE)
  endif()
  if(NOT passed STREQUAL good OR NOT flat MATCHES "${pattern}")
    message("FAIL ${name}: exit ${rc}, output lacks /${pattern}/:\n${out}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

set(at "settings.cmake:2: ")
set(path "set(PcdSerialPciDeviceInfo 0x1C 0 0xA4 0  0 0 0x44 0  0xFF 0 0 0)")

# The kinds of wrong value, each with the message it must give.
check("access width 16" "set(PcdSerialRegisterAccessWidth 16)" 1
      "${at}PcdSerialRegisterAccessWidth = 16: not one of 8, 32")
check("stride 0" "set(PcdSerialRegisterStride 0)" 1
      "${at}PcdSerialRegisterStride = 0: below 1")
check("line control bit 6" "set(PcdSerialLineControl 0x43)" 1
      "${at}PcdSerialLineControl = 0x43: bits 0x40 are not allowed; it may be bits 5:0 only")
check("FIFO control reserved bit 4" "set(PcdSerialFifoControl 0x17)" 1
      "${at}PcdSerialFifoControl = 0x17: bits 0x10 are not allowed")
check("device list without end record" "set(PcdSerialPciDeviceInfo 0x1C 0 0xA4 0  0 0 0x44 0)" 1
      "${at}PcdSerialPciDeviceInfo = 0x1C 0 0xA4 0 0 0 0x44 0: no end record")
check("device list of 6 bytes" "set(PcdSerialPciDeviceInfo 0x1C 0 0xFF 0 0 0)" 1
      "${at}PcdSerialPciDeviceInfo = 0x1C 0 0xFF 0 0 0: 6 bytes: not a whole number of 4-byte records")
check("record after the end record" "set(PcdSerialPciDeviceInfo 0x1C 0 0 0  0xFF 0 0 0  0 0 0 0  0xFF 0 0 0)" 1
      "PcdSerialPciDeviceInfo = .*: record 2 follows the end record: list the bridges from bus 0 down, then the UART")
check("I/O base past 0xFFFF" "set(PcdSerialRegisterBase 0xFFFC)" 1
      "${at}PcdSerialRegisterBase = 0xFFFC: in I/O space the eight registers \\(stride 1\\) must end by 0xFFFF")
check("32-bit access at an odd base"
      "set(PcdSerialRegisterBase 0xFED00002)\nset(PcdSerialUseMmio TRUE)\nset(PcdSerialRegisterAccessWidth 32)\nset(PcdSerialRegisterStride 4)" 1
      "${at}PcdSerialRegisterBase = 0xFED00002: with 32-bit accesses the base is a multiple of 4")
check("32-bit access with stride 1"
      "set(PcdSerialRegisterStride 1)\nset(PcdSerialUseMmio TRUE)\nset(PcdSerialRegisterAccessWidth 32)" 1
      "${at}PcdSerialRegisterStride = 1: with 32-bit accesses the stride is a multiple of 4")
check("PCI I/O base off an 8-byte boundary" "set(PcdSerialRegisterBase 0xE004)\n${path}" 1
      "${at}PcdSerialRegisterBase = 0xE004: a PCI I/O BAR holds 8-byte aligned bases")
check("PCI memory base above 4 GiB"
      "set(PcdSerialRegisterBase 0x100000000)\n${path}\nset(PcdSerialUseMmio TRUE)" 1
      "${at}PcdSerialRegisterBase = 0x100000000: with a PCI path the base goes into a 32-bit BAR")

# Values of the wrong shape, and settings that contradict each other.
check("no such setting" "set(PcdSerialRegisterBse 0x2F8)" 1
      "${at}PcdSerialRegisterBse: no such setting")
check("not a number" "set(PcdSerialRegisterBase 3F8)" 1
      "${at}PcdSerialRegisterBase = 3F8: not a number")
check("hexadecimal without digits" "set(PcdSerialLineControl 0x)" 1
      "${at}PcdSerialLineControl = 0x: not a number")
check("wider than the type" "set(PcdSerialFifoControl 0x107)" 1
      "${at}PcdSerialFifoControl = 0x107: does not fit 8 bits")
check("boolean spelt otherwise" "set(PcdSerialUseMmio yes)" 1
      "${at}PcdSerialUseMmio = yes: not TRUE or FALSE")
check("cable detection without flow control" "set(PcdSerialDetectCable TRUE)" 1
      "${at}PcdSerialDetectCable = TRUE: needs PcdSerialUseHardwareFlowControl TRUE")
check("board without a table file" "set(PcdDefaultBoardId 16)" 1
      "${at}PcdDefaultBoardId = 16: not one of 14, 15")
check("unload functions the module lacks" "set(ModuleUnloadCount 1)" 1
      "${at}ModuleUnloadCount = 1: not one of 0")
check("revision with minor 0x46 written as 0x246" "set(RequiredUefiRevision 0x00020246)" 1
      "${at}RequiredUefiRevision = 0x00020246: not a revision \\(major 2, minor 582\\)")
check("property mask bit 6" "set(PcdDebugPropertyMask 0x5F)" 1
      "${at}PcdDebugPropertyMask = 0x5F: bits 0x40 are not allowed")
check("fallback level with ignored bits" "set(PcdFallbackPrintLevel 0x8000000100000040)" 1
      "${at}PcdFallbackPrintLevel = 0x8000000100000040: bits 0x100000000 are not allowed")
check("configuration window off 256 MiB" "set(PcdPciExpressBaseAddress 0xE0001000)" 1
      "${at}PcdPciExpressBaseAddress = 0xE0001000: bits 0x1000 are not allowed")
check("record with Device 32" "set(PcdSerialPciDeviceInfo 32 0 0 0  0xFF 0 0 0)" 1
      "record 0: Device 32 is above 31")
check("record with an unaligned PMCSR" "set(PcdSerialPciDeviceInfo 3 0 0x46 0  0xFF 0 0 0)" 1
      "record 0: PmcsrOffset 70 is neither 0 nor a dword offset 0x44 to 0xFC")
check("zero-length FIFO burst" "set(PcdSerialExtendedTxFifoSize 0)" 1
      "${at}PcdSerialExtendedTxFifoSize = 0: below 1")

# Good files: their definitions, values as C++ literals.
check("memory-space PCI console"
      "set(PcdSerialUseMmio TRUE)\nset(PcdSerialRegisterAccessWidth 32)\nset(PcdSerialRegisterStride 4)\nset(PcdSerialRegisterBase 0xFE010000)\n${path}" 0
      "QV_PCD_SERIAL_USE_MMIO=TRUE .*QV_PCD_SERIAL_REGISTER_BASE=0xfe010000 QV_PCD_SERIAL_PCI_DEVICE_INFO=0x1c,0x0,0xa4,0x0,0x0,0x0,0x44,0x0,0xff,0x0,0x0,0x0")
check("a later set() wins" "set(PcdDefaultBoardId 16)\nset(PcdDefaultBoardId 15)" 0 "^QV_PCD_DEFAULT_BOARD_ID=0xf $")
check("a valid fallback word" "set(PcdFallbackPrintLevel 0x8000000080000042)" 0
      "QV_PCD_FALLBACK_PRINT_LEVEL=0x8000000080000042ULL")

if(failures)
  message(FATAL_ERROR "${failures} settings cases failed")
endif()
