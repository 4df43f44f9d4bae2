# The failed ASSERT_EFI_ERROR's breakpoint instruction stops in gdb with
# SIGTRAP after its report; continue resumes as a firmware debugger would
# and the site carries on. On QEMU the guest's int3 is the firmware's own
# trap (its IDT records it and resumes), which QEMU's stub does not see.
# machines: run
# args: --scenario ${source}/Tests/Gdb/install-fails.toml --report ${build}/Tests/Gdb/assert-breakpoint.json
# expect: Program received signal SIGTRAP, Trace/breakpoint trap\.\n.*DebugAssert .* at .*DebugLib\.cpp:\d+
# expect: ASSERT \[Quorvalin\] Quorvalin\.cpp\(160\): !EFI_ERROR \(Status\)
# expect: ^#0 +InstallBoardAcpiTables .*Quorvalin\.cpp:164\n#1 +.*DriverImageEntry
# expect: \[Inferior 1 \(Remote target\) exited normally\]
# expect-run: Entry returned EFI_SUCCESS \(0x0\)
# expect-run: ^Breakpoints: 1
# expect-file: ${build}/Tests/Gdb/assert-breakpoint.json "status_name": "EFI_SUCCESS"
continue
monitor uart
# The line after the assertion site: the site continues once gdb resumes.
tbreak Quorvalin.cpp:164
continue
bt
continue
