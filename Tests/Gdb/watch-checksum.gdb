# A write watchpoint on the checksum byte of the first section buffer
# fires in FixTableChecksum: first the byte is cleared, then the sum stored.
# expect: Hardware watchpoint 2: -location Table\[9\]
# expect: Old value = 50 '2'\nNew value = 0 '\\000'
# expect: ^#0 .* in FixTableChecksum \(Table=0x[0-9a-f]+ "SSDT
# expect: ^#1 +InstallBoardAcpiTables
# expect: Old value = 0 '\\000'\nNew value = 50 '2'
# expect-run: 0  SSDT       B14REAR2      322     0x32 right
break FixTableChecksum
continue
watch -l Table[9]
delete 1
continue
bt 2
continue
delete
continue
