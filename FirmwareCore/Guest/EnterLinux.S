// EnterLinux64(entry, bootParams): the x86 64-bit boot protocol's entry
// state (Linux Documentation/x86/boot.rst, "64-bit Boot Protocol"): long
// mode with the identity map, a GDT with flat __BOOT_CS (0x10, 64-bit code)
// and __BOOT_DS (0x18, data), CS, DS, ES and SS loaded from it, interrupts
// off, RSI the boot_params address. RDI is the entry (load address + 0x200).

#define BOOT_CS 0x10
#define BOOT_DS 0x18

  .text
  .code64
  .globl EnterLinux64
EnterLinux64:
  cli
  lgdt  LinuxGdtDescriptor(%rip)
  movl  $BOOT_DS, %eax
  movw  %ax, %ds
  movw  %ax, %es
  movw  %ax, %ss
  movw  %ax, %fs
  movw  %ax, %gs
  pushq $BOOT_CS
  leaq  1f(%rip), %rax
  pushq %rax
  lretq
1:
  xorl  %ebp, %ebp
  jmpq  *%rdi

  .section .rodata
  .balign 8
LinuxGdt:
  .quad 0                        // null
  .quad 0                        // 0x08: unused
  .quad 0x00AF9A000000FFFF       // 0x10: 64-bit code, present, DPL 0
  .quad 0x00CF92000000FFFF       // 0x18: data, present, writable, 4 GiB
LinuxGdtEnd:
  .balign 2
LinuxGdtDescriptor:
  .word LinuxGdtEnd - LinuxGdt - 1
  .quad LinuxGdt
