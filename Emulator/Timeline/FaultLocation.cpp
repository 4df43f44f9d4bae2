/*
 * Looks up a fault's image offset in the symbol table for its function and source line, then
 * rebuilds the run's stop message from the completed fault.
 */
#include <Timeline/FaultLocation.h>

namespace qv::emu {

void LocateMemoryFault(MemoryFault& fault, const SymbolTable& symbols) {
  if (!fault.imageOffset) {
    return;
  }
  uint64_t offset = *fault.imageOffset;
  // Stepping back lands inside the call even when the call ends its function; offset 0 would wrap
  // around.
  if (!fault.service.empty() && offset != 0) {
    --offset;
  }
  if (const SymbolFunction* function = symbols.FunctionAt(offset)) {
    fault.function = function->name;
  }
  if (auto line = symbols.LineAt(offset)) {
    fault.file = line->file;
    fault.line = line->line;
  }
}

void LocateRunFault(RunResult& result, const SymbolTable& symbols) {
  if (!result.memoryFault) {
    return;
  }
  LocateMemoryFault(*result.memoryFault, symbols);
  result.stopMessage = "guest fault: " + DescribeMemoryFault(*result.memoryFault);
}

}  // namespace qv::emu
