// Exception entry stubs (Intel SDM Vol. 3A, 6.12 and 6.14). Each stub
// pushes a zero where the processor pushes no error code, then its vector,
// so TrapDispatch always sees the same frame (QemuLoader/Traps.h).

  .text
  .code64

.macro TRAP_NO_ERROR vector
TrapStub\vector:
  pushq $0
  pushq $\vector
  jmp   TrapCommon
.endm

.macro TRAP_WITH_ERROR vector
TrapStub\vector:
  pushq $\vector
  jmp   TrapCommon
.endm

TRAP_NO_ERROR 0
TRAP_NO_ERROR 1
TRAP_NO_ERROR 2
TRAP_NO_ERROR 3
TRAP_NO_ERROR 4
TRAP_NO_ERROR 5
TRAP_NO_ERROR 6
TRAP_NO_ERROR 7
TRAP_WITH_ERROR 8
TRAP_NO_ERROR 9
TRAP_WITH_ERROR 10
TRAP_WITH_ERROR 11
TRAP_WITH_ERROR 12
TRAP_WITH_ERROR 13
TRAP_WITH_ERROR 14
TRAP_NO_ERROR 15
TRAP_NO_ERROR 16
TRAP_WITH_ERROR 17
TRAP_NO_ERROR 18
TRAP_NO_ERROR 19
TRAP_NO_ERROR 20
TRAP_WITH_ERROR 21
TRAP_NO_ERROR 22
TRAP_NO_ERROR 23
TRAP_NO_ERROR 24
TRAP_NO_ERROR 25
TRAP_NO_ERROR 26
TRAP_NO_ERROR 27
TRAP_NO_ERROR 28
TRAP_WITH_ERROR 29
TRAP_WITH_ERROR 30
TRAP_NO_ERROR 31

TrapCommon:
  pushq %rax
  pushq %rcx
  pushq %rdx
  pushq %rbx
  pushq %rbp
  pushq %rsi
  pushq %rdi
  pushq %r8
  pushq %r9
  pushq %r10
  pushq %r11
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq  %rsp, %rdi          // TRAP_FRAME *
  movq  %rsp, %rbx
  andq  $-16, %rsp
  call  TrapDispatch        // returns only for a trap that resumes
  movq  %rbx, %rsp
  popq  %r15
  popq  %r14
  popq  %r13
  popq  %r12
  popq  %r11
  popq  %r10
  popq  %r9
  popq  %r8
  popq  %rdi
  popq  %rsi
  popq  %rbp
  popq  %rbx
  popq  %rdx
  popq  %rcx
  popq  %rax
  addq  $16, %rsp           // vector and error code
  iretq

  .section .rodata
  .balign 8
  .globl TrapStubs
TrapStubs:
.irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  .quad TrapStub\vector
.endr
