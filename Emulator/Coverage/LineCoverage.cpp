/*
 * Turns the offsets and jump counts of emulated runs into figures for source lines, functions and
 * branches. The constructor lays out what can be covered, with zero counts and keyed by normalised
 * file name, so code that never ran still shows up in the reports. AddRun then adds one run at a
 * time onto that layout, and the writers and Sum only read it. Symbols, decoded jumps and runs are
 * matched by image offset, so all of them must describe the same image.
 */
#include <Coverage/LineCoverage.h>

#include <Cpu/BlockDecoder.h>
#include <Errors/InputError.h>
#include <Formats/PeImage.h>

#include <algorithm>
#include <memory>
#include <set>

namespace qv::emu {

// Takes the first section flagged as code; a failed parse skips the loop and ends in the same
// exception as an image without such a section. The returned bytes point into `image`, which must
// outlive them. The range is measured by the loaded size and the bytes by the copied size, so the
// two lengths need not agree.
CodeSection CodeSectionOf(const std::vector<uint8_t>& image) {
  auto parsed = std::make_unique<formats::Result<formats::PeImage>>(
      formats::ParsePe(formats::ByteSpan{image.data(), image.size(), 0}));
  for (uint32_t i = 0; parsed->ok() && i < parsed->value().sectionCount; ++i) {
    const auto& section = parsed->value().sections[i];
    if (section.characteristics & formats::kPeSectionCode) {
      return CodeSection{section.virtualAddress, uint64_t{section.virtualAddress} + section.LoadedSize(),
                         std::span<const uint8_t>(image.data() + section.rawOffset, section.CopiedSize())};
    }
  }
  throw InputError("the image has no code section to measure coverage of");
}

// Keeps a reference to `symbols`, which must outlive this object; `code` and `unoptimised` are
// used only during construction.
LineCoverage::LineCoverage(const SymbolTable& symbols, const CodeSection& code, std::filesystem::path sourceDir,
                           const SymbolTable* unoptimised)
    : symbols_(symbols), sourceDir_(std::move(sourceDir)) {
  // A line usually spans many bytes, often in several places; try_emplace makes its entry once and
  // leaves it alone afterwards.
  for (uint64_t offset = code.begin; offset < code.end; ++offset) {
    if (auto line = symbols_.LineAt(offset)) {
      files_[FileName(line->file)].lines.try_emplace(line->line, 0);
    }
  }
  for (const SymbolSubprogram& s : symbols_.Subprograms()) {
    if (s.declared.file.empty()) {
      continue;  // made by the compiler, declared nowhere
    }
    File& file = files_[FileName(s.declared.file)];
    std::string name = s.name;
    if (auto same = file.functions.find(name); same != file.functions.end() && same->second.line != s.declared.line) {
      name += ":" + std::to_string(s.declared.line);  // two functions of one name in a file (overloads)
    }
    Function& f = file.functions[name];
    f.name = name;
    f.line = s.declared.line;
    f.entries.insert(f.entries.end(), s.entries.begin(), s.entries.end());
  }
  // The conditional jumps of each function's code, decoded from its entry.
  BlockDecoder decoder;
  for (const SymbolFunction& f : symbols_.Functions()) {
    // Functions that reach beyond the bytes at hand are passed over, as the subspan below would
    // run out of range.
    if (f.begin < code.begin || f.end > code.begin + code.bytes.size()) {
      continue;
    }
    auto bytes = code.bytes.subspan(f.begin - code.begin, f.end - f.begin);
    // Decoding starts at the function's own offset, so the jumps come back as image offsets, the
    // form AddRun looks up.
    for (const auto& [jump, target] : decoder.ConditionalJumps(f.begin, bytes)) {
      auto line = symbols_.LineAt(jump);
      // A jump without a source line gets no entry in jumpFile_, which makes AddRun ignore it too.
      if (!line || line->line == 0) {
        continue;
      }
      const std::string name = FileName(line->file);
      File& file = files_[name];
      unsigned block = 0;
      for (const auto& [at, other] : file.branches) {
        block += other.line == line->line ? 1 : 0;
      }
      file.branches[jump] = Branch{line->line, block};
      jumpFile_[jump] = name;
    }
  }
  if (unoptimised != nullptr) {
    knowsLinesWithoutCode_ = true;
    // Each unoptimised function's lines, less its first row's (the frame's
    // set-up, on the opening line) and its last row's (the frame's tear-down,
    // on the closing brace): no optimised frame keeps those lines.
    std::map<std::string, std::set<unsigned>> reference;
    // Must stay unchanged while `own` is in use, since that holds pointers to these rows.
    const std::vector<SymbolLineRow> rows = unoptimised->LineRows();
    for (const SymbolFunction& f : unoptimised->Functions()) {
      std::vector<const SymbolLineRow*> own;
      for (const SymbolLineRow& row : rows) {
        if (row.offset >= f.begin && row.offset < f.end && row.source.line != 0) {
          own.push_back(&row);
        }
      }
      // The first and last row are meant by address, so the rows are put in offset order before
      // front and back are used.
      std::sort(own.begin(), own.end(), [](const auto* a, const auto* b) { return a->offset < b->offset; });
      for (size_t i = 0; i < own.size(); ++i) {
        const bool frame = own[i]->source.line == own.front()->source.line ||
                           own[i]->source.line == own.back()->source.line;
        if (!frame) {
          reference[FileName(own[i]->source.file)].insert(own[i]->source.line);
        }
      }
    }
    for (const auto& [name, lines] : reference) {
      // May create a file entry that has neither lines nor functions. WriteLcov skips such an
      // entry, while Sum still counts its lines without code.
      File& file = files_[name];
      for (unsigned line : lines) {
        if (!file.lines.contains(line)) {
          file.withoutCode.push_back(line);
        }
      }
    }
  }
}

// Makes one key of different spellings of a path: "/w/src/../lib/a.c" becomes "/w/lib/a.c". This
// works on the text alone, so symbolic links are not resolved.
std::string LineCoverage::FileName(const std::string& file) const {
  std::filesystem::path path(file);
  return (path.is_absolute() ? path : sourceDir_ / path).lexically_normal().string();
}

void LineCoverage::AddRun(const std::vector<std::pair<uint64_t, uint64_t>>& executed,
                          const std::vector<Cpu::Branch>& branches) {
  // A line ran as often as its most-run instruction.
  std::map<std::pair<std::string, unsigned>, uint64_t> lineRuns;
  std::map<uint64_t, uint64_t> runsAt(executed.begin(), executed.end());
  for (const auto& [offset, runs] : executed) {
    if (auto line = symbols_.LineAt(offset); line && line->line != 0) {
      uint64_t& most = lineRuns[{FileName(line->file), line->line}];
      most = std::max(most, runs);
    }
  }
  for (const auto& [where, runs] : lineRuns) {
    files_[where.first].lines[where.second] += runs;
  }
  for (auto& [name, file] : files_) {
    for (auto& [fname, f] : file.functions) {
      // A function can have several entries, such as its inlined copies. If one ran twice and
      // another three times in this run, it gains 5 hits; entries that did not run add nothing.
      for (uint64_t entry : f.entries) {
        if (auto it = runsAt.find(entry); it != runsAt.end()) {
          f.hits += it->second;
        }
      }
    }
  }
  for (const Cpu::Branch& b : branches) {
    auto file = jumpFile_.find(b.address);
    if (file == jumpFile_.end()) {
      continue;
    }
    // The constructor fills jumpFile_ and the branches together, so this finds an existing branch
    // and never makes one without a line.
    Branch& branch = files_[file->second].branches[b.address];
    // Lets WriteLcov tell a way not taken (0) from a jump that was never reached ("-").
    branch.ran = true;
    branch.taken += b.taken;
    branch.notTaken += b.notTaken;
  }
}

void LineCoverage::WriteLcov(std::ostream& out) const {
  out << "TN:\n";
  for (const auto& [name, file] : files_) {
    if (file.lines.empty() && file.functions.empty()) {
      continue;
    }
    out << "SF:" << name << "\n";
    unsigned functionsHit = 0;
    for (const auto& [fname, f] : file.functions) {
      out << "FN:" << f.line << "," << fname << "\n";
    }
    for (const auto& [fname, f] : file.functions) {
      out << "FNDA:" << f.hits << "," << fname << "\n";
      functionsHit += f.hits != 0 ? 1 : 0;
    }
    out << "FNF:" << file.functions.size() << "\nFNH:" << functionsHit << "\n";
    unsigned branchesHit = 0;
    for (const auto& [jump, b] : file.branches) {
      // Branch 0: the jump taken; 1: it fell through. "-": it never ran.
      for (unsigned way = 0; way < 2; ++way) {
        const uint64_t count = way == 0 ? b.taken : b.notTaken;
        out << "BRDA:" << b.line << "," << b.block << "," << way << ",";
        if (b.ran) {
          out << count;
        } else {
          out << "-";
        }
        out << "\n";
        branchesHit += count != 0 ? 1 : 0;
      }
    }
    out << "BRF:" << 2 * file.branches.size() << "\nBRH:" << branchesHit << "\n";
    unsigned hit = 0;
    for (const auto& [line, count] : file.lines) {
      out << "DA:" << line << "," << count << "\n";
      hit += count != 0 ? 1 : 0;
    }
    out << "LF:" << file.lines.size() << "\nLH:" << hit << "\nend_of_record\n";
  }
}

void LineCoverage::WriteLinesWithoutCode(std::ostream& out) const {
  out << "# Source lines with code in the unoptimised build and none of their own in the shipped image:\n"
         "# the optimiser merged their code with other lines' (the line table then gives the shared code\n"
         "# line 0 or another line), or removed it (unreachable with the build's fixed settings). They\n"
         "# are not in the tracefile; the branches that lead to them are.\n";
  for (const auto& [name, file] : files_) {
    for (unsigned line : file.withoutCode) {
      out << name << ":" << line << "\n";
    }
  }
  out << "# Functions whose code is all inlined functions' of their own (so their file has no line\n"
         "# with code, and lcov and genhtml leave their record out):\n";
  for (const auto& [name, file] : files_) {
    // Files that have lines are in the tracefile with their functions, so only the others are
    // listed here.
    if (!file.lines.empty()) {
      continue;
    }
    for (const auto& [fname, f] : file.functions) {
      out << name << ":" << f.line << " " << fname << ", entered " << f.hits << " times\n";
    }
  }
}

LineCoverage::Totals LineCoverage::Sum() const {
  Totals t;
  // Lets the caller tell "no such lines" from "no unoptimised table to find them with", as the
  // count is 0 in both cases.
  t.knowsLinesWithoutCode = knowsLinesWithoutCode_;
  for (const auto& [name, file] : files_) {
    t.lines += static_cast<unsigned>(file.lines.size());
    for (const auto& [line, count] : file.lines) {
      t.linesHit += count != 0 ? 1 : 0;
    }
    if (!file.lines.empty()) {  // as lcov and genhtml count them
      t.functions += static_cast<unsigned>(file.functions.size());
      for (const auto& [fname, f] : file.functions) {
        t.functionsHit += f.hits != 0 ? 1 : 0;
      }
    }
    t.branches += 2 * static_cast<unsigned>(file.branches.size());
    for (const auto& [jump, b] : file.branches) {
      // Each way counts by itself, so a jump that only ever went one way adds 1 of its 2 branches.
      t.branchesTaken += (b.taken != 0 ? 1 : 0) + (b.notTaken != 0 ? 1 : 0);
    }
    t.linesWithoutCode += static_cast<unsigned>(file.withoutCode.size());
  }
  return t;
}

}  // namespace qv::emu
