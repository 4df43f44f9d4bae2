# The driver whose primary UART is a PCI 16550 in memory space
# (build/Quorvalin-MemoryConsole.efi): a 32-bit memory BAR behind a root
# port's memory window, its registers read and written as whole dwords 4
# bytes apart. Its scenario models this topology:
#
#   bus 0  0:28.0  PCI-to-PCI bridge (root port)
#                  secondary bus 1, subordinate bus 1
#                  memory window 0xFE000000-0xFE0FFFFF: memory base (0x20)
#                  and memory limit (0x22) 0xFE00
#                  PMCSR at 0xA4
#   bus 1  1:0.0   16550-compatible UART
#                  BAR 0: 32-byte memory BAR (8 registers, stride 4), left
#                  empty: the driver programs PcdSerialRegisterBase
#                  PMCSR at 0x44
#
# The lookup takes the first memory BAR, checks it against the memory
# window and turns on memory decoding along the path. The console text goes
# to the Super I/O pair 0x3F8/0x2F8 in I/O space as on every board; the PCI
# UART's IIR, read as a dword at 0xFE010008, gates each burst.
set(PcdSerialUseMmio TRUE)
set(PcdSerialRegisterAccessWidth 32)
set(PcdSerialRegisterStride 4)
set(PcdSerialRegisterBase 0xFE010000)
set(PcdSerialPciDeviceInfo
    0x1C 0x00 0xA4 0x00   # 0:28.0 root port: Device, Function, PmcsrOffset 0x00A4
    0x00 0x00 0x44 0x00   # 1:0.0 UART, on the root port's secondary bus
    0xFF 0x00 0x00 0x00)  # end of list
