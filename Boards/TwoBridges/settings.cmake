# The driver whose primary UART is a PCI 16550 two bridges down
# (build/Quorvalin-TwoBridges.efi), in I/O space. Its scenario models this
# topology:
#
#   bus 0  0:28.0  PCI-to-PCI bridge (root port)
#                  secondary bus 1, subordinate bus 2
#                  I/O window 0xD000-0xDFFF (I/O base and limit 0xD0)
#                  PMCSR at 0xA4
#   bus 1  1:0.0   PCI-to-PCI bridge (a switch's downstream port)
#                  secondary bus 2, subordinate bus 2
#                  I/O window 0xD000-0xDFFF, inside the root port's
#                  PMCSR at 0x44
#   bus 2  2:0.0   16550-compatible UART
#                  BAR 0: 8-byte I/O BAR, left empty: the driver programs
#                  PcdSerialRegisterBase
#                  PMCSR at 0x44
#
# The lookup follows the path bus by bus (each bridge's secondary bus is
# the next record's bus), checks each window against its parent's and the
# base against the innermost, then turns decoding and power on in the UART
# and in both bridges.
set(PcdSerialRegisterBase 0xD000)
set(PcdSerialPciDeviceInfo
    0x1C 0x00 0xA4 0x00   # 0:28.0 root port
    0x00 0x00 0x44 0x00   # 1:0.0 downstream port, on the root port's secondary bus
    0x00 0x00 0x44 0x00   # 2:0.0 UART, on the downstream port's secondary bus
    0xFF 0x00 0x00 0x00)  # end of list
