// The assertion halt: signals the board, then spins until a debugger
// writes a non-zero value into the halt variable.
#include <Uefi.h>
#include <Library/HostSeams.h>
#include <Library/IoLib.h>

#include "Library/BaseDebugLibSerialPort/DebugLibInternal.h"

// Reads of the legacy POST/delay port, about 1 us each, before the halt.
#define DEAD_LOOP_DELAY_PORT   0x84
#define DEAD_LOOP_DELAY_READS  200000

// 32-bit status port; the values spell "Loop" and "LEnd" from the most
// significant byte down.
#define DEAD_LOOP_STATUS_PORT  0xE8
#define DEAD_LOOP_ENTERED      0x4C6F6F70
#define DEAD_LOOP_RELEASED     0x4C456E64

VOID
EFIAPI
CpuDeadLoop (
  VOID
  )
{
  for (UINTN Count = 0; Count < DEAD_LOOP_DELAY_READS; Count++) {
    IoRead8 (DEAD_LOOP_DELAY_PORT);
  }

  IoWrite8 (ASSERT_SIGNAL_PORT, ASSERT_SIGNAL_VALUE);
  IoWrite32 (DEAD_LOOP_STATUS_PORT, DEAD_LOOP_ENTERED);

  // No pause hint: the loop body is only the read of Halt.
  volatile UINTN  Halt = 0;
  while (Halt == 0) {
    HOST_DEAD_LOOP_SEAM (&Halt);
  }

  IoWrite32 (DEAD_LOOP_STATUS_PORT, DEAD_LOOP_RELEASED);
}
