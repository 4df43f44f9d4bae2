// Coverage of the image from its debug file: for each source line with code
// in the shipped image, how often it ran; for each function (out of line or
// inlined), how often it was entered; for each conditional jump, how often
// each way was taken. Written as an lcov tracefile (TN, SF, FN, FNDA, FNF,
// FNH, BRDA, BRF, BRH, DA, LF, LH, end_of_record: what genhtml reads).
//
// The optimiser leaves some source lines without code of their own: it
// merges the code of several lines into one copy (the driver's error paths
// share one report call and one return, which the line table gives line 0)
// and removes code the build's fixed settings make unreachable. Such lines
// are in no tracefile: with the same sources' unoptimised line table (the
// build's NAME.lines.efi) they are listed as lines without code instead.
#pragma once

#include <Cpu/Cpu.h>
#include <Symbols/SymbolTable.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace qv::emu {

// The image's code section: its image-offset range and its bytes.
struct CodeSection {
  uint64_t begin = 0;
  uint64_t end = 0;
  std::span<const uint8_t> bytes;  // into the image file
};

class LineCoverage {
 public:
  // Lines with code: every line the table gives for a byte of `code`.
  // Functions: every subprogram of the debug file with code. Branches: the
  // conditional jumps of every function's code. Relative file names are
  // taken from `sourceDir`. `unoptimised`, when given, is the same sources'
  // line table without optimisation.
  LineCoverage(const SymbolTable& symbols, const CodeSection& code, std::filesystem::path sourceDir,
               const SymbolTable* unoptimised = nullptr);

  // One run: each instruction that ran (image offset) with its count, and
  // the conditional jumps that ran.
  void AddRun(const std::vector<std::pair<uint64_t, uint64_t>>& executed, const std::vector<Cpu::Branch>& branches);

  void WriteLcov(std::ostream& out) const;
  // "FILE:LINE" lines for the lines the unoptimised table has code on and
  // the shipped one not, with a heading that says why.
  void WriteLinesWithoutCode(std::ostream& out) const;

  struct Totals {
    unsigned lines = 0, linesHit = 0;
    unsigned functions = 0, functionsHit = 0;
    unsigned branches = 0, branchesTaken = 0;
    unsigned linesWithoutCode = 0;
    bool knowsLinesWithoutCode = false;  // an unoptimised table was given
  };
  Totals Sum() const;

 private:
  struct Function {
    std::string name;
    unsigned line = 0;
    std::vector<uint64_t> entries;
    uint64_t hits = 0;
  };
  struct Branch {
    unsigned line = 0;
    unsigned block = 0;  // the jump's index among its line's jumps
    uint64_t taken = 0, notTaken = 0;
    bool ran = false;
  };
  struct File {
    std::map<unsigned, uint64_t> lines;      // line: runs
    std::map<std::string, Function> functions;
    std::map<uint64_t, Branch> branches;     // by the jump's image offset
    std::vector<unsigned> withoutCode;       // lines with code only unoptimised
  };

  std::string FileName(const std::string& file) const;

  const SymbolTable& symbols_;
  std::filesystem::path sourceDir_;
  std::map<std::string, File> files_;
  std::map<uint64_t, std::string> jumpFile_;  // jump offset: its file
  bool knowsLinesWithoutCode_ = false;
};

// The code section of a PE32+ image; throws InputError when it has none.
CodeSection CodeSectionOf(const std::vector<uint8_t>& image);

}  // namespace qv::emu
