// An empty routine: being an out-of-line call, the compiler cannot move a
// volatile access across it, which is all this build needs (one processor,
// uncached device memory).
#include <Library/BaseLib.h>

VOID EFIAPI MemoryFence (VOID) {
}
