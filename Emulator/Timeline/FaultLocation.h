// The functions and source lines of a memory fault and of breakpoints, from
// the image's debug link.
#pragma once

#include <Report/RunResult.h>
#include <Symbols/SymbolTable.h>

namespace qv::emu {

// Fills fault.function, .file and .line from `symbols` (the image's, moved
// onto it) when the fault is in the image; for an access a service made,
// or a free, the image's call instruction (just before the return address).
void LocateMemoryFault(MemoryFault& fault, const SymbolTable& symbols);

// A run's fault located and its stop message said again with the place;
// nothing for a run without one.
void LocateRunFault(RunResult& result, const SymbolTable& symbols);

// A hang's place in the image given its functions and lines, and its stop
// message said again with them; nothing for a run that did not hang.
void LocateHang(RunResult& result, const SymbolTable& symbols);

// Each breakpoint hit in the image given its functions and lines.
void LocateBreakpoints(RunResult& result, const SymbolTable& symbols);

}  // namespace qv::emu
