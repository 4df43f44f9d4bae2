// UINT64 CallImageFunction(UINT64 function, const UINT64 arguments[4],
//                          UINT64 stackTop)
// Calls a function of the image (its entry, or a member of a protocol it
// installed) by the Microsoft x64 convention on the image's own stack: the
// four arguments in RCX, RDX, R8 and R9, the caller's RSP 16-byte aligned
// with 32 bytes of shadow space above it, the call pushing the return
// address (UEFI 2.10, 2.3.4.2). Called from C++ with the System V
// convention (RDI, RSI, RDX). RAX holds a value no status has, so a
// function that never sets it is seen (Contract/EntryCall.h).

#include <Contract/EntryCall.h>

  .text
  .code64
  .globl CallImageFunction
CallImageFunction:
  pushq %rbp
  movq  %rsp, %rbp
  pushq %rbx
  pushq %rsi
  pushq %rdi
  movq  %rsp, %rbx          // callee-saved under both conventions
  movq  %rdi, %r11          // function
  movq  %rsi, %rax          // arguments
  subq  $0x20, %rdx
  andq  $-16, %rdx
  subq  $0x10, %rdx
  movq  %rdx, %rsp
  movq  0(%rax), %rcx
  movq  8(%rax), %rdx
  movq  16(%rax), %r8
  movq  24(%rax), %r9
  movabsq $QV_ENTRY_UNSET_RAX, %rax
  callq *%r11
  movq  %rbx, %rsp
  popq  %rdi
  popq  %rsi
  popq  %rbx
  popq  %rbp
  retq
