/* The loader as QEMU's multiboot loader places it: the flat image (the
   whole file) at 1 MiB, then .bss up to bss_end_addr, which QEMU zeroes. */
ENTRY(LoaderStart32)

SECTIONS
{
  . = 0x100000;
  __load_start = .;
  .multiboot : { KEEP(*(.multiboot)) }
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  /* The variables and stacks, which the guest stores to often, then the
     arenas, whose pages the firmware protects: the header gives where the
     arenas start, and the emulator maps the two apart. */
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4096);
  }
  .arena (NOLOAD) : {
    __arena_start = .;
    *(.arena)
    . = ALIGN(4096);
  }
  __bss_end = .;
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}

ASSERT(SIZEOF(.init_array) == 0, "the loader may not have global constructors")
ASSERT(__load_start + 8192 > ADDR(.multiboot), "the multiboot header must lie in the first 8 KiB")
