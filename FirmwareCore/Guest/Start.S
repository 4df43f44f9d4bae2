// The firmware binary's two entries.
//  - Multiboot (v1), on QEMU: the multiboot loader leaves us in 32-bit
//    protected mode with paging off, EAX = 0x2BADB002 and EBX = the
//    multiboot information (Multiboot Specification 0.6.96, 3.2). We
//    identity-map 0..4 GiB with 2 MiB pages, enter long mode (Intel SDM
//    Vol. 3A, 9.8.5) and call MultibootMain (magic, info) on our own stack.
//  - 64-bit, on the emulator: the processor starts in long mode with flat,
//    identity-mapped memory at FirmwareStart64 (RDI = the scenario's
//    address, RSI = its size), whose address the header below gives. It
//    turns paging on with the same tables, so that the page protections
//    the firmware sets take effect in the processor on both machines.
// The tables are data of the binary, built by the assembler: 0..4 GiB
// identity-mapped with 2 MiB pages (Intel SDM Vol. 3A, 4.5).

#define MULTIBOOT_HEADER_MAGIC  0x1BADB002
// Page-aligned modules, memory information, and the address fields below
// (the a.out kludge): the file is a flat image, not an ELF32 executable.
#define MULTIBOOT_HEADER_FLAGS  0x00010003

#define CR0_PE          0x00000001
#define CR0_MP          0x00000002
#define CR0_EM          0x00000004
#define CR0_PG          0x80000000
#define CR4_PAE         0x00000020
#define CR4_OSFXSR      0x00000200
#define CR4_OSXMMEXCPT  0x00000400
#define MSR_EFER        0xC0000080
#define EFER_LME        0x00000100

#define PAGE_PRESENT    0x001
#define PAGE_WRITE      0x002
#define PAGE_PWT        0x008
#define PAGE_PCD        0x010
#define PAGE_LARGE      0x080
#define LARGE_PAGES     2048       // 4 GiB of 2 MiB pages
#define FIRST_UC_PAGE   1024       // from 2 GiB up: PCIe window and MMIO, uncached

#define CODE64_SELECTOR 0x08
#define DATA_SELECTOR   0x10

  .section .multiboot, "a"
  .balign 4
MultibootHeader:
  .long MULTIBOOT_HEADER_MAGIC
  .long MULTIBOOT_HEADER_FLAGS
  .long -(MULTIBOOT_HEADER_MAGIC + MULTIBOOT_HEADER_FLAGS)
  .long MultibootHeader      // header_addr
  .long __load_start         // load_addr
  .long 0                    // load_end_addr: the whole file
  .long __bss_end            // bss_end_addr
  .long LoaderStart32        // entry_addr
  // Not multiboot: where a host that starts us in long mode enters.
  .ascii "QVFW64\0\0"
  .quad FirmwareStart64
  .quad __bss_end            // the first byte past the firmware's memory
  .quad __arena_start        // the end of its variables and stacks

  .text
  .code32
  .globl LoaderStart32
LoaderStart32:
  cli
  cld
  movl  %eax, BootMagic
  movl  %ebx, BootInfo
  movl  $LoaderStackTop, %esp

  // Zero .bss (QEMU already does).
  movl  $__bss_start, %edi
  movl  $__bss_end, %ecx
  subl  %edi, %ecx
  xorl  %eax, %eax
  rep stosb

  movl  $Pml4, %eax
  movl  %eax, %cr3
  movl  %cr4, %eax
  orl   $(CR4_PAE | CR4_OSFXSR | CR4_OSXMMEXCPT), %eax
  movl  %eax, %cr4
  movl  $MSR_EFER, %ecx
  rdmsr
  orl   $EFER_LME, %eax
  wrmsr
  movl  %cr0, %eax
  andl  $~CR0_EM, %eax
  orl   $(CR0_PG | CR0_PE | CR0_MP), %eax
  movl  %eax, %cr0

  lgdt  GdtDescriptor
  ljmpl $CODE64_SELECTOR, $LoaderStart64

  .code64
LoaderStart64:
  movw  $DATA_SELECTOR, %ax
  movw  %ax, %ds
  movw  %ax, %es
  movw  %ax, %ss
  movw  %ax, %fs
  movw  %ax, %gs
  movq  $LoaderStackTop, %rsp
  xorl  %ebp, %ebp
  fninit
  movl  BootMagic(%rip), %edi
  movl  BootInfo(%rip), %esi
  call  MultibootMain
4:
  hlt
  jmp   4b

  .globl FirmwareStart64
FirmwareStart64:
  cli
  cld
  movq  $LoaderStackTop, %rsp
  movq  $Pml4, %rax
  movq  %rax, %cr3
  movq  %cr4, %rax
  orq   $(CR4_PAE | CR4_OSFXSR | CR4_OSXMMEXCPT), %rax
  movq  %rax, %cr4
  movl  $MSR_EFER, %ecx
  rdmsr                          // EDX:EAX; RDI and RSI keep the scenario
  orl   $EFER_LME, %eax
  wrmsr
  movq  %cr0, %rax
  orq   $CR0_PE, %rax
  btsq  $31, %rax                // CR0_PG, above what a 32-bit immediate holds
  movq  %rax, %cr0
  xorl  %ebp, %ebp
  call  FirmwareMain64
5:
  hlt
  jmp   5b

  .section .rodata
  .balign 8
Gdt:
  .quad 0                        // null
  .quad 0x00AF9A000000FFFF       // 0x08: 64-bit code, present, DPL 0
  .quad 0x00CF92000000FFFF       // 0x10: data, present, writable
GdtEnd:
GdtDescriptor:
  .word GdtEnd - Gdt - 1
  .long Gdt

  .data
  .balign 4096
Pml4:
  .quad Pdpt + (PAGE_PRESENT | PAGE_WRITE)
  .fill 511, 8, 0
Pdpt:
  .quad PageDirectories + 0x0000 + (PAGE_PRESENT | PAGE_WRITE)
  .quad PageDirectories + 0x1000 + (PAGE_PRESENT | PAGE_WRITE)
  .quad PageDirectories + 0x2000 + (PAGE_PRESENT | PAGE_WRITE)
  .quad PageDirectories + 0x3000 + (PAGE_PRESENT | PAGE_WRITE)
  .fill 508, 8, 0
  // Entry i maps i << 21; from 2 GiB up (the PCIe window and MMIO) uncached.
  .globl PageDirectories
PageDirectories:
  .set page, 0
  .rept FIRST_UC_PAGE
  .quad (page << 21) | PAGE_PRESENT | PAGE_WRITE | PAGE_LARGE
  .set page, page + 1
  .endr
  .rept LARGE_PAGES - FIRST_UC_PAGE
  .quad (page << 21) | PAGE_PRESENT | PAGE_WRITE | PAGE_LARGE | PAGE_PCD | PAGE_PWT
  .set page, page + 1
  .endr

  .balign 4
BootMagic:
  .long 0
BootInfo:
  .long 0

  .bss
  .balign 16
LoaderStack:
  .skip 256 * 1024
  .globl LoaderStackTop
LoaderStackTop:
