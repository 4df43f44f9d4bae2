// Functions and source lines of a driver image, by offset from the image's
// base (RVA), read from the DWARF a debug link keeps in the PE file. Fault
// reports, coverage and timelines ask it which function an address is in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::emu {

// One out-of-line function: its code is [begin, end) in image offsets. A
// function whose code was split (hot and cold parts) has one entry per part.
struct SymbolFunction {
  std::string name;
  uint64_t begin = 0;
  uint64_t end = 0;
};

// A function the compiler inlined, one instance of it: the code it left in
// [begin, end) of the out-of-line function Functions()[function]. Only
// instances one or two levels below an out-of-line function and with one
// contiguous range are kept: those are the steps a function is made of.
struct SymbolInline {
  std::string name;
  uint64_t begin = 0;
  uint64_t end = 0;
  size_t function = 0;
  unsigned depth = 1;  // 1: inlined straight into the function
};

struct SourceLine {
  std::string file;
  unsigned line = 0;
};

// A function as the source declares it, with each place its code starts:
// the out-of-line copy's entry, and each inlined instance's first
// instruction (DW_AT_entry_pc, else its lowest address), at any depth.
struct SymbolSubprogram {
  std::string name;
  SourceLine declared;           // DW_AT_decl_file and DW_AT_decl_line
  std::vector<uint64_t> entries;  // image offsets
  bool inlined = false;           // some entries are inlined instances
};

// One row of a line table: code from `offset` on is `line` of `file`
// (line 0: the compiler could give the code no single line).
struct SymbolLineRow {
  uint64_t offset = 0;
  SourceLine source;
};

class SymbolTable {
 public:
  // Throws InputError naming the file when it cannot be read, its DWARF
  // is damaged (the DWARF reader's complaints become that one message) or
  // it holds no function with an address range.
  static SymbolTable Load(const std::string& path);

  // Why the debug file is not that of `image` (a PE32+ file): each of the
  // image's sections but its base relocations must be in the debug file
  // under its name, at its virtual address, with its bytes. Empty when it
  // is the image's.
  std::string MismatchWith(std::span<const uint8_t> image) const;

  SymbolTable(SymbolTable&&) noexcept;
  SymbolTable& operator=(SymbolTable&&) noexcept;
  ~SymbolTable();

  // The function whose code holds `offset`, or nullptr.
  const SymbolFunction* FunctionAt(uint64_t offset) const;
  // The source line the line table gives for `offset`, if any.
  std::optional<SourceLine> LineAt(uint64_t offset) const;
  // The functions `offset` is in, innermost first, as `addr2line -i` gives
  // them: the inlined function and its line, then the line of each caller
  // it was inlined into, out to the out-of-line function. Empty outside
  // any function.
  struct Frame {
    std::string function;
    SourceLine source;  // line 0 where the table gives none
  };
  std::vector<Frame> FramesAt(uint64_t offset) const;
  // Every function, ordered by begin; ranges do not overlap.
  const std::vector<SymbolFunction>& Functions() const { return functions_; }
  // Inlined instances, ordered by function, then begin, outer before inner.
  const std::vector<SymbolInline>& Inlined() const { return inlined_; }
  // Every subprogram with code, out of line or inlined, one entry per
  // declaration (name, file, line), entries sorted.
  std::vector<SymbolSubprogram> Subprograms() const;
  // Every row of every line table (end-of-sequence rows left out), in
  // table order.
  std::vector<SymbolLineRow> LineRows() const;

  // Where the code section starts (its RVA). A debug link has more section
  // headers than the shipped one, so the same code sits further in; moving
  // the table to the shipped image's code offset makes every offset above
  // one of that image.
  uint64_t CodeOffset() const { return codeOffset_; }
  void MoveCodeTo(uint64_t codeOffset);

 private:
  struct Dwarf;
  SymbolTable(std::unique_ptr<Dwarf> dwarf, std::vector<SymbolFunction> functions, std::vector<SymbolInline> inlined,
              uint64_t codeOffset);

  std::unique_ptr<Dwarf> dwarf_;
  std::vector<SymbolFunction> functions_;
  std::vector<SymbolInline> inlined_;
  uint64_t codeOffset_ = 0;
  int64_t moved_ = 0;  // added to the debug file's offsets
};

}  // namespace qv::emu
