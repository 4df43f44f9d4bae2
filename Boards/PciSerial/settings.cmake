# The driver whose primary UART is a PCI 16550 behind a root port
# (build/Quorvalin-PciSerial.efi), found by the PCI lookup instead of the
# fixed base 0x3F8. Its scenarios model this topology:
#
#   bus 0  0:28.0  PCI-to-PCI bridge (root port)
#                  secondary bus 1, subordinate bus 1
#                  I/O window 0xE000-0xEFFF: I/O base (0x1C) 0xE0 and
#                  I/O limit (0x1D) 0xE0, 16-bit decode (low nibble 0)
#                  PMCSR at 0xA4 (power-management capability at 0xA0)
#   bus 1  1:0.0   16550-compatible UART
#                  BAR 0: 8-byte I/O BAR, left empty (reads 0x00000001):
#                  the driver programs PcdSerialRegisterBase, 0xE000
#                  PMCSR at 0x44 (power-management capability at 0x40)
#
# The registers stay in I/O space (PcdSerialUseMmio FALSE), so the lookup
# takes the first I/O BAR and checks it against the bridge's I/O window.
#
# What the lookup leaves behind: both functions in D0, I/O decoding on in
# both command registers. Each function is brought to D0 first, with its
# 10 ms recovery time, then the bridge decodes, and only then is the BAR
# programmed and, for a UART found in D3hot, FCR 0x01 (FIFOs on) written
# at 0xE002, so a UART that resets on leaving D3hot keeps both. The
# console text itself still goes to the
# Super I/O pair 0x3F8 and 0x2F8; the PCI UART's IIR decides before each
# burst whether it goes out, so a model whose UART starts in D0 must report
# its FIFOs on (IIR bits 7:6 set), or every write returns 0.
set(PcdSerialPciDeviceInfo
    0x1C 0x00 0xA4 0x00   # 0:28.0 root port: Device, Function, PmcsrOffset 0x00A4
    0x00 0x00 0x44 0x00   # 1:0.0 UART, on the root port's secondary bus
    0xFF 0x00 0x00 0x00)  # end of list
set(PcdSerialRegisterBase 0xE000)
