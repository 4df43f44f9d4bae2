# Detaching lets the run go on to its end and write its report.
# args: --report ${build}/Tests/Gdb/detach-report-${machine}.json
# expect: Breakpoint 1, InstallBoardAcpiTables
# expect: \[Inferior 1 \(.*\) detached\]
# expect-run: Entry returned EFI_SUCCESS \(0x0\)
# expect-run: Installed ACPI tables: 3
# expect-file: ${build}/Tests/Gdb/detach-report-${machine}.json "status_name": "EFI_SUCCESS"
break InstallBoardAcpiTables
continue
detach
