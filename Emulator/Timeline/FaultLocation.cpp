#include <Timeline/FaultLocation.h>

#include <Report/Report.h>

namespace qv::emu {

namespace {

std::vector<CodeFrame> FramesAt(const SymbolTable& symbols, uint64_t offset) {
  std::vector<CodeFrame> frames;
  for (const SymbolTable::Frame& f : symbols.FramesAt(offset)) {
    frames.push_back(CodeFrame{f.function, f.source.file, f.source.line});
  }
  return frames;
}

}  // namespace

void LocateMemoryFault(MemoryFault& fault, const SymbolTable& symbols) {
  if (!fault.imageOffset) {
    return;
  }
  uint64_t offset = *fault.imageOffset;
  if (!fault.service.empty() && offset != 0) {
    --offset;
  }
  fault.frames = FramesAt(symbols, offset);
  if (!fault.frames.empty()) {
    fault.function = fault.frames.front().function;
    fault.file = fault.frames.front().file;
    fault.line = fault.frames.front().line;
  } else if (const SymbolFunction* function = symbols.FunctionAt(offset)) {
    fault.function = function->name;
  }
}

void LocateRunFault(RunResult& result, const SymbolTable& symbols) {
  if (!result.memoryFault) {
    return;
  }
  LocateMemoryFault(*result.memoryFault, symbols);
  result.stopMessage = "guest fault: " + DescribeMemoryFault(*result.memoryFault);
}

void LocateHang(RunResult& result, const SymbolTable& symbols) {
  if (!result.hang || !result.hang->imageOffset) {
    return;
  }
  result.hang->frames = FramesAt(symbols, *result.hang->imageOffset);
  result.stopMessage = DescribeHang(*result.hang);
}

void LocateBreakpoints(RunResult& result, const SymbolTable& symbols) {
  for (BreakpointHit& hit : result.breakpoints) {
    if (hit.address >= result.image.base && hit.address < result.image.base + result.image.size) {
      hit.frames = FramesAt(symbols, hit.address - result.image.base);
    }
  }
}

}  // namespace qv::emu
