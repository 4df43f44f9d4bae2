# kill from gdb ends the run as a fault (exit status 3), with the summary
# written up to that point.
# machines: run
# exit: 3
# expect: Breakpoint 1, InstallBoardAcpiTables
# expect-run: Entry did not return \(fault\): run ended by the debugger \(kill\)
break InstallBoardAcpiTables
continue
kill
