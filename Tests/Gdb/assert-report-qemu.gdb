# On QEMU the assertion's int3 is the firmware's (QEMU's stub never sees it),
# so gdb stops at DebugAssert, before the report, with the site in its
# arguments; continue ends the run with EFI_SUCCESS and the report written,
# the firmware having recorded the breakpoint.
# machines: qemu
# args: --scenario ${source}/Tests/Gdb/install-fails.toml --report ${build}/Tests/Gdb/assert-report-qemu.json
# expect: Breakpoint 1, DebugAssert \(FileName=0x[0-9a-f]+ "Quorvalin\.cpp", LineNumber=160, Description=0x[0-9a-f]+ "!EFI_ERROR \(Status\)"\)
# expect: Remote connection closed
# expect-run: Entry returned EFI_SUCCESS \(0x0\)
# expect-run: ^Breakpoints: 1\n  int3 at 0x[0-9A-F]+
# expect-file: ${build}/Tests/Gdb/assert-report-qemu.json "status_name": "EFI_SUCCESS"
break DebugAssert
continue
continue
