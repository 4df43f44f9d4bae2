// Follows the guest through the functions a debug file names: a span from
// each function's entry to its return, a span for each inlined step (from
// the first of its instructions to run to the last), and the text of each
// console write.
#pragma once

#include <Cpu/CodeWatcher.h>
#include <Symbols/SymbolTable.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv::emu {

struct FunctionSpan {
  std::string name;
  uint64_t start = 0;  // picoseconds
  uint64_t end = 0;
  bool inlined = false;
  bool returned = true;  // false: still running when the run ended
};

// One call of the console's write routine: one debug message or assertion
// report, as the debug library hands each to it whole.
struct ConsoleWrite {
  uint64_t picoseconds = 0;
  std::string text;
};

// The debug link at `debugPath`, its offsets moved onto `image` (the
// shipped link of the same code, whose code section may start earlier).
// Throws InputError for an unreadable or damaged debug file, one that is
// not `image`'s (named `imageName` in the message), or an image without code.
SymbolTable LoadSymbolsFor(const std::string& debugPath, const std::vector<uint8_t>& image,
                           const std::string& imageName);

// The driver's serial-port write routine: (Buffer, NumberOfBytes).
inline constexpr const char* kConsoleWriteFunction = "SerialPortWrite";

class FunctionTracer final : public CodeWatcher {
 public:
  // `symbols` must already be moved to the running image's code offset.
  explicit FunctionTracer(const SymbolTable& symbols);

  void ImageLoaded(uint64_t base, uint64_t size) override;
  void Executing(uint64_t rip, uint64_t rsp, CallRegisters& registers, GuestMemory& memory,
                 uint64_t picoseconds) override;
  // Closes what is still open at the run's end; `entryReturned`: the
  // outermost frame (the entry, whose return leaves the image) returned.
  void Finish(uint64_t picoseconds, bool entryReturned);

  // Ordered by start, outer before inner at the same start, each inside
  // the one it starts in: an inlined step whose code the compiler
  // interleaved with a neighbour's so that their spans cross is left out.
  std::vector<FunctionSpan> Spans() const;
  const std::vector<ConsoleWrite>& ConsoleWrites() const { return writes_; }

 private:
  struct InlineState {
    uint64_t start = 0;
    uint64_t end = 0;
    bool opened = false;
    bool inside = false;
  };
  struct Frame {
    size_t function = 0;
    uint64_t returnAddress = 0;
    uint64_t entryRsp = 0;
    uint64_t start = 0;
    std::vector<InlineState> inlined;  // one per instance of the function
  };

  void Leave(Frame& frame, uint64_t picoseconds, bool returned);

  const SymbolTable& symbols_;
  uint64_t base_ = 0;
  std::unordered_map<uint64_t, size_t> entries_;  // function begin -> index
  std::vector<std::vector<size_t>> inlinedOf_;    // function -> indices into Inlined()
  size_t consoleWrite_ = SIZE_MAX;
  std::vector<Frame> frames_;
  std::vector<FunctionSpan> spans_;
  std::vector<ConsoleWrite> writes_;
};

}  // namespace qv::emu
