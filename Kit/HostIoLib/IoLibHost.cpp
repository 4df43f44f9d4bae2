// IoLib for host builds: each call is one access handed to the plugged bus.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

#include "Kit/HostIoLib/HostBus.h"

namespace qv::host {
// HostBus.h does not declare these two, so the parameter types here must match the definitions in
// HostBus.cpp or the link fails.
std::uint64_t BusRead(Space space, std::uint64_t address, unsigned width);
void BusWrite(Space space, std::uint64_t address, unsigned width, std::uint64_t value);
}  // namespace qv::host

using qv::host::BusRead;
using qv::host::BusWrite;
using qv::host::Space;

UINT8 EFIAPI IoRead8 (IN UINTN Port) {
  // Port numbers keep their low 16 bits: 0x103F8 reaches the bus and the log as 0x3F8.
  return (UINT8)BusRead (Space::Port, Port & 0xFFFF, 1);
}

UINT8 EFIAPI IoWrite8 (IN UINTN Port, IN UINT8 Value) {
  BusWrite (Space::Port, Port & 0xFFFF, 1, Value);
  // Hands back the argument, not a read-back, so a write leaves one log entry.
  return Value;
}

UINT32 EFIAPI IoRead32 (IN UINTN Port) {
  ASSERT ((Port & 3) == 0);
  return (UINT32)BusRead (Space::Port, Port & 0xFFFF, 4);
}

UINT32 EFIAPI IoWrite32 (IN UINTN Port, IN UINT32 Value) {
  ASSERT ((Port & 3) == 0);
  BusWrite (Space::Port, Port & 0xFFFF, 4, Value);
  return Value;
}

UINT8 EFIAPI MmioRead8 (IN UINTN Address) {
  // The fences keep neighbouring memory accesses from being moved across this one, in either
  // direction.
  MemoryFence ();
  UINT8 Value = (UINT8)BusRead (Space::Memory, Address, 1);
  MemoryFence ();
  return Value;
}

UINT8 EFIAPI MmioWrite8 (IN UINTN Address, IN UINT8 Value) {
  MemoryFence ();
  BusWrite (Space::Memory, Address, 1, Value);
  MemoryFence ();
  return Value;
}

UINT16 EFIAPI MmioRead16 (IN UINTN Address) {
  ASSERT ((Address & 1) == 0);
  MemoryFence ();
  UINT16 Value = (UINT16)BusRead (Space::Memory, Address, 2);
  MemoryFence ();
  return Value;
}

UINT16 EFIAPI MmioWrite16 (IN UINTN Address, IN UINT16 Value) {
  ASSERT ((Address & 1) == 0);
  MemoryFence ();
  BusWrite (Space::Memory, Address, 2, Value);
  MemoryFence ();
  return Value;
}

UINT32 EFIAPI MmioRead32 (IN UINTN Address) {
  ASSERT ((Address & 3) == 0);
  MemoryFence ();
  UINT32 Value = (UINT32)BusRead (Space::Memory, Address, 4);
  MemoryFence ();
  return Value;
}

UINT32 EFIAPI MmioWrite32 (IN UINTN Address, IN UINT32 Value) {
  ASSERT ((Address & 3) == 0);
  MemoryFence ();
  BusWrite (Space::Memory, Address, 4, Value);
  MemoryFence ();
  return Value;
}

// The read and the write are two separate log entries, not one atomic step. With 0x1200 read and
// OrData 0x0034, it writes and returns 0x1234.
UINT16 EFIAPI MmioOr16 (IN UINTN Address, IN UINT16 OrData) {
  return MmioWrite16 (Address, (UINT16)(MmioRead16 (Address) | OrData));
}

// AndData holds the bits to keep: 0x12FF with 0xFF00 writes 0x1200. The write goes out even when
// no bit changes.
UINT16 EFIAPI MmioAnd16 (IN UINTN Address, IN UINT16 AndData) {
  return MmioWrite16 (Address, (UINT16)(MmioRead16 (Address) & AndData));
}
