# Monitor commands show what gdb cannot: after the first table is installed
# and before its section buffer is freed, the UART text so far, the last
# port accesses, the one table and the one live pool buffer.
# machines: run
# expect: == UART 0x3F8 \(33 bytes\) ==\nReading tables from Storage files
# expect: ^# time_us kind width dir address value rip\n(.*\n){10,}
# expect: port 1 W 0x3F8 0x73 0x[0-9A-F]+
# expect: Installed ACPI tables: 1\n.*\n +0 +SSDT +B14REAR2 +322 +0x32 right
# expect: Pool buffers not freed: 1
# expect: unknown monitor command "bogus" \(try: monitor help\)
break Quorvalin.cpp:164
continue
monitor uart
monitor ports
monitor tables
monitor pool
monitor bogus
delete
continue
