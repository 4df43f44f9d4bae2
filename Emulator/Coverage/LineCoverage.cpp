/*
 * Converts the image offsets each run executed into per-line run counts and writes them as an lcov
 * trace. The constructor enters each line that has code with a count of zero, AddRun raises the
 * counts, and the reporting methods only read them. Both writers pass file names through FileName,
 * so a source file has one key in counts_ however the symbol table spells it.
 */
#include <Coverage/LineCoverage.h>

#include <Errors/InputError.h>
#include <Formats/PeImage.h>

#include <memory>
#include <set>

namespace qv::emu {

// Returns the first section flagged as code. An image that does not parse skips the loop and ends
// in the same InputError as one without code.
std::pair<uint64_t, uint64_t> CodeSectionRange(const std::vector<uint8_t>& image) {
  auto parsed = std::make_unique<formats::Result<formats::PeImage>>(
      formats::ParsePe(formats::ByteSpan{image.data(), image.size(), 0}));
  for (uint32_t i = 0; parsed->ok() && i < parsed->value.sectionCount; ++i) {
    const auto& section = parsed->value.sections[i];
    if (section.characteristics & formats::kPeSectionCode) {
      return {section.virtualAddress, uint64_t{section.virtualAddress} + section.LoadedSize()};
    }
  }
  throw InputError("the image has no code section to measure coverage of");
}

LineCoverage::LineCoverage(const SymbolTable& symbols, uint64_t codeBegin, uint64_t codeEnd,
                           std::filesystem::path sourceDir)
    : symbols_(symbols), sourceDir_(std::move(sourceDir)) {
  // Goes byte by byte because instruction starts are not known here. try_emplace leaves a line
  // alone when an earlier byte has already entered it.
  for (uint64_t offset = codeBegin; offset < codeEnd; ++offset) {
    if (auto line = symbols_.LineAt(offset)) {
      counts_[FileName(line->file)].try_emplace(line->line, 0);
    }
  }
}

std::string LineCoverage::FileName(const std::string& file) const {
  std::filesystem::path path(file);
  // Normalising works on the text alone, without touching the disk: "src/../a.c" and "a.c" give
  // the same key.
  return (path.is_absolute() ? path : sourceDir_ / path).lexically_normal().string();
}

void LineCoverage::AddRun(const std::vector<uint64_t>& executedOffsets) {
  // The set collapses a line's many instructions into one entry, so a count means runs, not
  // executions.
  std::set<std::pair<std::string, unsigned>> ran;
  for (uint64_t offset : executedOffsets) {
    if (auto line = symbols_.LineAt(offset)) {
      ran.emplace(FileName(line->file), line->line);
    }
  }
  for (const auto& [file, line] : ran) {
    ++counts_[file][line];
  }
}

void LineCoverage::WriteLcov(std::ostream& out) const {
  out << "TN:\n";
  for (const auto& [file, lines] : counts_) {
    unsigned hit = 0;
    out << "SF:" << file << "\n";
    for (const auto& [line, count] : lines) {
      out << "DA:" << line << "," << count << "\n";
      hit += count != 0 ? 1 : 0;
    }
    out << "LF:" << lines.size() << "\nLH:" << hit << "\nend_of_record\n";
  }
}

unsigned LineCoverage::LinesWithCode() const {
  unsigned n = 0;
  for (const auto& [file, lines] : counts_) {
    n += static_cast<unsigned>(lines.size());
  }
  return n;
}

unsigned LineCoverage::LinesHit() const {
  unsigned n = 0;
  for (const auto& [file, lines] : counts_) {
    for (const auto& [line, count] : lines) {
      n += count != 0 ? 1 : 0;
    }
  }
  return n;
}

}  // namespace qv::emu
