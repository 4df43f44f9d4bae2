#include <Timeline/FunctionTracer.h>

#include <Firmware/FirmwareConfig.h>
#include <Formats/PeImage.h>

#include <algorithm>
#include <memory>

namespace qv::emu {

namespace {

// The longest console write read back; the debug library's buffer is 256 bytes.
constexpr uint64_t kMaxConsoleWrite = 4096;

}  // namespace

SymbolTable LoadSymbolsFor(const std::string& debugPath, const std::vector<uint8_t>& image,
                           const std::string& imageName) {
  SymbolTable symbols = SymbolTable::Load(debugPath);
  if (std::string why = symbols.MismatchWith(image); !why.empty()) {
    throw InputError(debugPath + ": not the debug file of " + imageName + ": " + why);
  }
  auto parsed = std::make_unique<formats::Result<formats::PeImage>>(
      formats::ParsePe(formats::ByteSpan{image.data(), image.size(), 0}));
  for (uint32_t i = 0; parsed->ok() && i < parsed->value().sectionCount; ++i) {
    if (parsed->value().sections[i].characteristics & formats::kPeSectionCode) {
      symbols.MoveCodeTo(parsed->value().sections[i].virtualAddress);
      return symbols;
    }
  }
  throw InputError("image has no code section to match " + debugPath + " against");
}

FunctionTracer::FunctionTracer(const SymbolTable& symbols) : symbols_(symbols) {
  const auto& functions = symbols_.Functions();
  inlinedOf_.resize(functions.size());
  for (size_t i = 0; i < functions.size(); ++i) {
    entries_.emplace(functions[i].begin, i);
    if (functions[i].name == kConsoleWriteFunction) {
      consoleWrite_ = i;
    }
  }
  const auto& inlined = symbols_.Inlined();
  for (size_t i = 0; i < inlined.size(); ++i) {
    inlinedOf_[inlined[i].function].push_back(i);
  }
}

void FunctionTracer::ImageLoaded(uint64_t base, uint64_t) { base_ = base; }

void FunctionTracer::Executing(uint64_t rip, uint64_t rsp, CallRegisters& registers, GuestMemory& memory,
                               uint64_t picoseconds) {
  // A return lands on the caller's return address with the callee's frame
  // popped; a tail call leaves both frames to end there together.
  while (!frames_.empty() && rip == frames_.back().returnAddress && rsp > frames_.back().entryRsp) {
    Leave(frames_.back(), picoseconds, true);
    frames_.pop_back();
  }
  const uint64_t offset = rip - base_;
  if (auto entry = entries_.find(offset); entry != entries_.end()) {
    Frame frame{entry->second, registers.ReturnAddress(), rsp, picoseconds, {}};
    frame.inlined.resize(inlinedOf_[entry->second].size());
    frames_.push_back(std::move(frame));
    if (entry->second == consoleWrite_) {
      const uint64_t buffer = registers.Arg(0);
      const uint64_t length = std::min(registers.Arg(1), kMaxConsoleWrite);
      if (buffer != 0 && length != 0) {
        std::string text(length, '\0');
        memory.Read(buffer, std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()));
        writes_.push_back(ConsoleWrite{picoseconds, std::move(text)});
      }
    }
  }
  if (frames_.empty()) {
    return;
  }
  Frame& top = frames_.back();
  const auto& function = symbols_.Functions()[top.function];
  if (offset < function.begin || offset >= function.end) {
    return;  // a part of the function elsewhere, or code no debug entry names
  }
  const auto& indices = inlinedOf_[top.function];
  for (size_t k = 0; k < indices.size(); ++k) {
    const SymbolInline& in = symbols_.Inlined()[indices[k]];
    InlineState& state = top.inlined[k];
    const bool inside = offset >= in.begin && offset < in.end;
    if (inside && !state.opened) {
      state.opened = true;
      state.start = picoseconds;
    }
    if (!inside && state.inside) {
      state.end = picoseconds;
    }
    state.inside = inside;
  }
}

void FunctionTracer::Leave(Frame& frame, uint64_t picoseconds, bool returned) {
  spans_.push_back(FunctionSpan{symbols_.Functions()[frame.function].name, frame.start, picoseconds, false, returned});
  const auto& indices = inlinedOf_[frame.function];
  for (size_t k = 0; k < indices.size(); ++k) {
    const InlineState& state = frame.inlined[k];
    if (state.opened) {
      // A step still inside has no current end of its own, so it closes with its frame.
      const uint64_t end = state.inside ? picoseconds : state.end;
      spans_.push_back(FunctionSpan{symbols_.Inlined()[indices[k]].name, state.start, end, true, returned});
    }
  }
}

void FunctionTracer::Finish(uint64_t picoseconds, bool entryReturned) {
  while (!frames_.empty()) {
    // Only the bottom frame can count as returned here; frames above it were cut off by the end of
    // the run.
    Leave(frames_.back(), picoseconds, entryReturned && frames_.size() == 1);
    frames_.pop_back();
  }
}

std::vector<FunctionSpan> FunctionTracer::Spans() const {
  std::vector<FunctionSpan> spans = spans_;
  // The stable sort keeps Leave's order for equal ranges, so a function stays ahead of its own
  // inlined steps.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const auto& a, const auto& b) { return a.start != b.start ? a.start < b.start : a.end > b.end; });
  std::vector<FunctionSpan> nested;
  std::vector<uint64_t> open;  // ends of the spans enclosing the next one
  for (auto& span : spans) {
    while (!open.empty() && open.back() <= span.start) {
      open.pop_back();
    }
    // With [10, 50) open, a span [40, 60) crosses its end and is dropped; it is not pushed, so it
    // cannot enclose later spans.
    if (!open.empty() && span.end > open.back()) {
      continue;
    }
    open.push_back(span.end);
    nested.push_back(std::move(span));
  }
  return nested;
}

}  // namespace qv::emu
