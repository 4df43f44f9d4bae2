// UINT64 CallImageEntry(UINT64 entry, UINT64 imageHandle, UINT64 systemTable,
//                       UINT64 stackTop)
// Calls the image's entry by the Microsoft x64 convention on its own stack:
// the caller's RSP 16-byte aligned with 32 bytes of shadow space above it,
// the call pushing the return address (UEFI 2.10, 2.3.4.2). Called from
// C++ with the System V convention (RDI, RSI, RDX, RCX). RAX holds a value
// no status has, so an entry that never sets it is seen (Contract/EntryCall.h).

#include <Contract/EntryCall.h>

  .text
  .code64
  .globl CallImageEntry
CallImageEntry:
  pushq %rbp
  movq  %rsp, %rbp
  pushq %rbx
  pushq %rsi
  pushq %rdi
  movq  %rsp, %rbx          // callee-saved under both conventions
  movq  %rdi, %rax          // entry
  subq  $0x20, %rcx
  andq  $-16, %rcx
  subq  $0x10, %rcx
  movq  %rcx, %rsp
  movq  %rsi, %rcx          // ImageHandle
                            // SystemTable is already in RDX
  movq  %rax, %r11
  movabsq $QV_ENTRY_UNSET_RAX, %rax
  callq *%r11
  movq  %rbx, %rsp
  popq  %rdi
  popq  %rsi
  popq  %rbx
  popq  %rbp
  retq
