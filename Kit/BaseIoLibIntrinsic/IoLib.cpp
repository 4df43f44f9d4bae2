// IoLib for the image: each port operation is one x86 IN or OUT of its
// width; each memory-mapped operation is one volatile access of its width,
// fenced on both sides so the compiler neither merges nor moves it.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

UINT8 EFIAPI IoRead8 (IN UINTN Port) {
  UINT8 Data;
  // The "Nd" constraint lets a constant port of 0 to 255 be encoded in the instruction; others go
  // through DX. The cast drops higher bits, so 0x10060 reaches port 0x60.
  __asm__ __volatile__ ("inb %w1, %b0" : "=a" (Data) : "Nd" ((UINT16)Port));
  return Data;
}

UINT8 EFIAPI IoWrite8 (IN UINTN Port, IN UINT8 Value) {
  __asm__ __volatile__ ("outb %b0, %w1" : : "a" (Value), "Nd" ((UINT16)Port));
  // This is the caller's value, not a read back from the port.
  return Value;
}

UINT32 EFIAPI IoRead32 (IN UINTN Port) {
  UINT32 Data;
  // The port must be a multiple of four: 0xCF8 passes, 0xCF9 does not.
  ASSERT ((Port & 3) == 0);
  __asm__ __volatile__ ("inl %w1, %0" : "=a" (Data) : "Nd" ((UINT16)Port));
  return Data;
}

UINT32 EFIAPI IoWrite32 (IN UINTN Port, IN UINT32 Value) {
  ASSERT ((Port & 3) == 0);
  __asm__ __volatile__ ("outl %0, %w1" : : "a" (Value), "Nd" ((UINT16)Port));
  return Value;
}

UINT8 EFIAPI MmioRead8 (IN UINTN Address) {
  MemoryFence ();
  // A local holds the result so that the second fence still runs before the return.
  UINT8 Value = *(volatile UINT8 *)Address;
  MemoryFence ();
  return Value;
}

UINT8 EFIAPI MmioWrite8 (IN UINTN Address, IN UINT8 Value) {
  MemoryFence ();
  *(volatile UINT8 *)Address = Value;
  MemoryFence ();
  return Value;
}

UINT16 EFIAPI MmioRead16 (IN UINTN Address) {
  ASSERT ((Address & 1) == 0);
  MemoryFence ();
  UINT16 Value = *(volatile UINT16 *)Address;
  MemoryFence ();
  return Value;
}

UINT16 EFIAPI MmioWrite16 (IN UINTN Address, IN UINT16 Value) {
  ASSERT ((Address & 1) == 0);
  MemoryFence ();
  *(volatile UINT16 *)Address = Value;
  MemoryFence ();
  return Value;
}

UINT32 EFIAPI MmioRead32 (IN UINTN Address) {
  ASSERT ((Address & 3) == 0);
  MemoryFence ();
  UINT32 Value = *(volatile UINT32 *)Address;
  MemoryFence ();
  return Value;
}

UINT32 EFIAPI MmioWrite32 (IN UINTN Address, IN UINT32 Value) {
  ASSERT ((Address & 3) == 0);
  MemoryFence ();
  *(volatile UINT32 *)Address = Value;
  MemoryFence ();
  return Value;
}

UINT16 EFIAPI MmioOr16 (IN UINTN Address, IN UINT16 OrData) {
  // The read and the write are separate accesses, so a change the device makes between them is
  // overwritten. The result is the value written: 0x0003 with OrData 0x0004 gives 0x0007.
  return MmioWrite16 (Address, (UINT16)(MmioRead16 (Address) | OrData));
}

UINT16 EFIAPI MmioAnd16 (IN UINTN Address, IN UINT16 AndData) {
  // AndData holds the bits to keep: 0xFFFB clears bit 2, turning 0x0007 into 0x0003.
  return MmioWrite16 (Address, (UINT16)(MmioRead16 (Address) & AndData));
}
