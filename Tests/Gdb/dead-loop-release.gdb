# The dead-loop build setting halts after the failed assertion's report.
# gdb interrupts the halt (Ctrl-C), writes a non-zero value into its
# variable and continues: 0x4C456E64 goes to port 0xE8 and the site
# carries on to the end.
# args: --image ${build}/Tests/Gdb/Quorvalin-DeadLoop.efi --scenario ${source}/Tests/Gdb/install-fails.toml
# debug-image: ${build}/Tests/Gdb/Quorvalin-DeadLoop.debug.efi
# interrupt-after: 4
# expect: Program received signal SIGINT, Interrupt\.
# expect: CpuDeadLoop \(\) at .*CpuDeadLoop\.cpp:\d+
# expect: ^\$1 = 0$
# expect@run: \[Inferior 1 \(Remote target\) exited normally\]
# expect@qemu: Remote connection closed
# QEMU's summary has no port signals.
# expect-run@run: port 0xE8 <- 0x4C6F6F70 \(32-bit\)
# expect-run@run: port 0xE8 <- 0x4C456E64 \(32-bit\)
# expect-run: Entry returned EFI_SUCCESS \(0x0\)
continue
frame function CpuDeadLoop
print Halt
set var Halt = 1
continue
