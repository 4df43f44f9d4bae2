# The driver with hardware flow control and cable detection
# (build/Quorvalin-FlowControl.efi): before each byte it reads the console
# UARTs' modem status and holds the byte until one of them has a cable
# (DSR) whose far end is ready (CTS). Waits have no time-out: with no
# cable at all the console waits for one.
set(PcdSerialUseHardwareFlowControl TRUE)
set(PcdSerialDetectCable TRUE)
