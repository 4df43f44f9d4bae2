// Source-line coverage of the image, from the debug file's line table: the
// lines that hold code, and how many runs executed each. Written as an lcov
// tracefile (the format genhtml reads: SF, DA, LF, LH, end_of_record).
#pragma once

#include <Symbols/SymbolTable.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace qv::emu {

class LineCoverage {
 public:
  // Every line the table gives for a byte of the image's code section
  // [codeBegin, codeEnd) (image offsets) counts as a line with code.
  // Relative file names are taken from `sourceDir`.
  LineCoverage(const SymbolTable& symbols, uint64_t codeBegin, uint64_t codeEnd, std::filesystem::path sourceDir);

  // One run: the image offsets of the instructions it executed.
  void AddRun(const std::vector<uint64_t>& executedOffsets);

  void WriteLcov(std::ostream& out) const;
  unsigned LinesWithCode() const;
  unsigned LinesHit() const;

 private:
  std::string FileName(const std::string& file) const;

  const SymbolTable& symbols_;
  std::filesystem::path sourceDir_;
  std::map<std::string, std::map<unsigned, unsigned>> counts_;  // file, line: runs that executed it
};

// The code section's image-offset range of a PE32+ image; throws InputError
// when it has none.
std::pair<uint64_t, uint64_t> CodeSectionRange(const std::vector<uint8_t>& image);

}  // namespace qv::emu
