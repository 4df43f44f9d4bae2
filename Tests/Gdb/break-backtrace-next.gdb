# Break in the table installer, walk its callers, step over source lines
# and read the table file GUID once the installer has chosen it.
# expect: Breakpoint 1, InstallBoardAcpiTables .* at .*Quorvalin\.cpp:\d+
# expect: ^#0 +InstallBoardAcpiTables .*\n#1 +.*DriverImageEntry .*DriverEntryPoint\.cpp:\d+
# expect: ^107\s+if \(EFI_ERROR \(Status\)\)
# expect: gTableFileGuid = \$1 = \{Data1 = 0xa6a8929, Data2 = 0xe21c, Data3 = 0x4293
# expect@run: \[Inferior 1 \(Remote target\) exited normally\]
# QEMU's stub closes the connection when the firmware ends QEMU.
# expect@qemu: Remote connection closed
# expect-run: Entry returned EFI_SUCCESS
break InstallBoardAcpiTables
continue
bt
next
next
# The installer copies the board's file GUID before it reads any section.
tbreak Quorvalin.cpp:141
continue
printf "gTableFileGuid = "
print/x gTableFileGuid
continue
