#include <Symbols/SymbolTable.h>

#include <Files/InputFile.h>
#include <Firmware/FirmwareConfig.h>
#include <Formats/PeImage.h>

#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/Object/COFF.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/MemoryBuffer.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <tuple>

namespace qv::emu {

struct SymbolTable::Dwarf {
  std::vector<uint8_t> bytes;  // the file, which the object and context below read in place
  std::unique_ptr<llvm::object::ObjectFile> binary;
  std::unique_ptr<llvm::DWARFContext> context;
  uint64_t imageBase = 0;  // DWARF addresses are virtual addresses at the preferred base
  // What the DWARF reader found wrong, kept instead of printed: the reader
  // reports a damaged file through these, as often as it meets the damage.
  unsigned problems = 0;
  std::string firstProblem;

  void Note(llvm::Error error) {
    std::string text = llvm::toString(std::move(error));
    for (size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "; ");
    if (problems++ == 0) firstProblem = std::move(text);
  }
};

namespace {

constexpr unsigned kMaxInlineDepth = 2;

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%#" PRIx64, value);
  return text;
}

struct Found {
  std::vector<SymbolFunction> functions;
  std::vector<SymbolInline> inlined;  // .function holds the index into `functions` before sorting
};

// Depth is 1 for an instance directly in the function, and the recursion stops at kMaxInlineDepth.
void ReadInlined(const llvm::DWARFDie& parent, unsigned depth, size_t function, uint64_t imageBase, Found& found) {
  for (auto child = parent.getFirstChild(); child && !child.isNULL(); child = child.getSibling()) {
    if (child.getTag() != llvm::dwarf::DW_TAG_inlined_subroutine) {
      continue;
    }
    auto ranges = child.getAddressRanges();
    if (!ranges) {
      // An llvm::Expected holding an error must have it consumed, or LLVM builds with their checks
      // on abort when it is destroyed.
      llvm::consumeError(ranges.takeError());
    } else if (ranges->size() == 1 && (*ranges)[0].LowPC >= imageBase && (*ranges)[0].HighPC > (*ranges)[0].LowPC) {
      const char* name = child.getName(llvm::DINameKind::ShortName);
      found.inlined.push_back(SymbolInline{name ? name : "?", (*ranges)[0].LowPC - imageBase,
                                           (*ranges)[0].HighPC - imageBase, function, depth});
    }
    // An instance that was not recorded, for example because it has several ranges, still has its
    // children visited.
    if (depth < kMaxInlineDepth) {
      ReadInlined(child, depth + 1, function, imageBase, found);
    }
  }
}

// Ranges as the compile units give them. Identical-code folding can give
// two names one range: the names are joined.
Found ReadFunctions(llvm::DWARFContext& context, uint64_t imageBase) {
  Found found;
  for (const auto& unit : context.compile_units()) {
    for (const auto& entry : unit->dies()) {
      llvm::DWARFDie die(unit.get(), &entry);
      if (die.getTag() != llvm::dwarf::DW_TAG_subprogram) {
        continue;
      }
      auto ranges = die.getAddressRanges();
      if (!ranges) {
        llvm::consumeError(ranges.takeError());
        continue;
      }
      const char* name = die.getName(llvm::DINameKind::ShortName);
      bool any = false;
      for (const auto& range : *ranges) {
        // A range below the image base would wrap round when the base is subtracted.
        if (range.HighPC <= range.LowPC || range.LowPC < imageBase) {
          continue;
        }
        found.functions.push_back(SymbolFunction{name ? name : "?", range.LowPC - imageBase, range.HighPC - imageBase});
        any = true;
      }
      if (any) {
        ReadInlined(die, 1, found.functions.size() - 1, imageBase, found);
      }
    }
  }
  return found;
}

// Sorts the functions, folds identical ranges, drops overlaps, and points
// each inlined instance at its function's new index.
void Arrange(Found& found) {
  std::vector<size_t> order(found.functions.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  // Indices are sorted rather than the functions, so newIndex can map the old positions. Stability
  // keeps joined names in the order they were read.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return found.functions[a].begin < found.functions[b].begin; });
  std::vector<SymbolFunction> kept;
  std::vector<size_t> newIndex(found.functions.size(), SIZE_MAX);
  // SIZE_MAX stays as the mark of a dropped function. With A and B both at 0x10 to 0x20 and C at
  // 0x18 to 0x30, A and B become one entry "A/B" and C is dropped, since it begins before 0x20.
  for (size_t i : order) {
    SymbolFunction& f = found.functions[i];
    if (!kept.empty() && f.begin == kept.back().begin && f.end == kept.back().end) {
      kept.back().name += "/" + f.name;
      newIndex[i] = kept.size() - 1;
    } else if (kept.empty() || f.begin >= kept.back().end) {
      kept.push_back(std::move(f));
      newIndex[i] = kept.size() - 1;
    }
  }
  std::vector<SymbolInline> inlined;
  for (auto& in : found.inlined) {
    const size_t index = newIndex[in.function];
    // Instances of a dropped function go too, as do those reaching outside the kept range.
    if (index != SIZE_MAX && in.begin >= kept[index].begin && in.end <= kept[index].end) {
      in.function = index;
      inlined.push_back(std::move(in));
    }
  }
  // At equal begins the outer instance comes before the inner one.
  std::stable_sort(inlined.begin(), inlined.end(), [](const auto& a, const auto& b) {
    return a.function != b.function ? a.function < b.function
           : a.begin != b.begin     ? a.begin < b.begin
                                    : a.depth < b.depth;
  });
  found.functions = std::move(kept);
  found.inlined = std::move(inlined);
}

}  // namespace

SymbolTable::SymbolTable(std::unique_ptr<Dwarf> dwarf, std::vector<SymbolFunction> functions,
                         std::vector<SymbolInline> inlined, uint64_t codeOffset)
    : dwarf_(std::move(dwarf)),
      functions_(std::move(functions)),
      inlined_(std::move(inlined)),
      codeOffset_(codeOffset) {}
SymbolTable::SymbolTable(SymbolTable&&) noexcept = default;
SymbolTable& SymbolTable::operator=(SymbolTable&&) noexcept = default;
// Defined here, where Dwarf is complete, as unique_ptr needs that to delete it.
SymbolTable::~SymbolTable() = default;

SymbolTable SymbolTable::Load(const std::string& path) {
  auto dwarf = std::make_unique<Dwarf>();
  dwarf->bytes = ReadInputFile(path, InputKind::kDebugFile);
  llvm::MemoryBufferRef buffer(llvm::StringRef(reinterpret_cast<const char*>(dwarf->bytes.data()), dwarf->bytes.size()),
                               path);
  auto binary = llvm::object::ObjectFile::createObjectFile(buffer);
  if (!binary) {
    throw InputError(path + ": cannot read debug file: " + llvm::toString(binary.takeError()));
  }
  dwarf->binary = std::move(*binary);
  const auto* coff = llvm::dyn_cast<llvm::object::COFFObjectFile>(dwarf->binary.get());
  if (coff == nullptr || coff->getPE32PlusHeader() == nullptr) {
    throw InputError(path + ": debug file is not a PE32+ image");
  }
  dwarf->imageBase = coff->getImageBase();
  Dwarf* notes = dwarf.get();
  auto note = [notes](llvm::Error error) { notes->Note(std::move(error)); };
  dwarf->context = llvm::DWARFContext::create(*dwarf->binary, llvm::DWARFContext::ProcessDebugRelocations::Process,
                                              nullptr, "", note, note);
  Found found = ReadFunctions(*dwarf->context, dwarf->imageBase);
  Arrange(found);
  // Line tables are read when first asked for; reading them now lets a
  // damaged one be refused before the run, not found during it.
  for (const auto& unit : dwarf->context->compile_units()) {
    dwarf->context->getLineTableForUnit(unit.get());
  }
  if (dwarf->problems != 0) {
    throw InputError(path + ": debug file's DWARF is damaged (" + std::to_string(dwarf->problems) +
                     " problem(s) found, the first: " + dwarf->firstProblem + ")");
  }
  if (found.functions.empty()) {
    throw InputError(path + ": debug file has no DWARF function ranges (link it with /debug:dwarf)");
  }
  std::optional<uint64_t> codeOffset;
  for (const auto& section : coff->sections()) {
    if (section.isText() && section.getAddress() >= dwarf->imageBase) {
      codeOffset = section.getAddress() - dwarf->imageBase;
      break;
    }
  }
  if (!codeOffset) {
    throw InputError(path + ": debug file has no code section");
  }
  return SymbolTable(std::move(dwarf), std::move(found.functions), std::move(found.inlined), *codeOffset);
}

std::string SymbolTable::MismatchWith(std::span<const uint8_t> image) const {
  namespace fv = formats;
  auto parsed = std::make_unique<fv::Result<fv::PeImage>>(fv::ParsePe(fv::MakeSpan(image.data(), image.size())));
  if (!parsed->ok()) return "the image is not a PE32+ file";
  const fv::PeImage& pe = parsed->value();
  const auto* coff = llvm::cast<llvm::object::COFFObjectFile>(dwarf_->binary.get());
  for (uint32_t i = 0; i < pe.sectionCount; ++i) {
    const fv::PeSection& section = pe.sections[i];
    // Base relocations list page RVAs, which a debug link with longer
    // headers may move; code and data are the same bytes at the same
    // virtual addresses.
    if (section.CopiedSize() == 0 || section.virtualAddress == pe.baseRelocation.rva) continue;
    const uint64_t address = pe.imageBase + section.virtualAddress;
    const std::string name = section.name;
    std::optional<llvm::object::SectionRef> match;
    for (const auto& candidate : coff->sections()) {
      auto candidateName = candidate.getName();
      if (candidateName && *candidateName == name) {
        match = candidate;
        break;
      }
      if (!candidateName) llvm::consumeError(candidateName.takeError());
    }
    if (!match) return "it has no " + name + " section";
    if (match->getAddress() != address) {
      return "its " + name + " section is at virtual address " + Hex(match->getAddress()) + ", the image's at " +
             Hex(address);
    }
    auto contents = match->getContents();
    if (!contents) {
      llvm::consumeError(contents.takeError());
      return "its " + name + " section cannot be read";
    }
    const uint8_t* mine = image.data() + section.rawOffset;
    const size_t size = section.CopiedSize();
    if (contents->size() < size) return "its " + name + " section is shorter than the image's";
    for (size_t at = 0; at < size; ++at) {
      if (static_cast<uint8_t>((*contents)[at]) != mine[at]) {
        return "its " + name + " section differs from the image's at section offset " + Hex(at);
      }
    }
  }
  return "";
}

void SymbolTable::MoveCodeTo(uint64_t codeOffset) {
  // The delta is signed, so code may move down as well. From 0x1000 to 0x240 it is -0xDC0, and a
  // function at 0x1010 goes to 0x250.
  const int64_t delta = static_cast<int64_t>(codeOffset) - static_cast<int64_t>(codeOffset_);
  for (auto& f : functions_) {
    f.begin += delta;
    f.end += delta;
  }
  for (auto& in : inlined_) {
    in.begin += delta;
    in.end += delta;
  }
  codeOffset_ = codeOffset;
  // Sums successive moves, so LineAt can get back to the DWARF address after several.
  moved_ += delta;
}

const SymbolFunction* SymbolTable::FunctionAt(uint64_t offset) const {
  // Finds the first function that begins past the offset; the one before it is the only candidate,
  // since the ranges do not overlap. Ends are exclusive, and an offset in a gap gives null.
  auto after = std::upper_bound(functions_.begin(), functions_.end(), offset,
                                [](uint64_t o, const SymbolFunction& f) { return o < f.begin; });
  if (after == functions_.begin()) {
    return nullptr;
  }
  const SymbolFunction& f = *(after - 1);
  return offset < f.end ? &f : nullptr;
}

namespace {

// The place its code starts, of a subprogram or inlined-subroutine DIE.
std::optional<uint64_t> EntryAddress(const llvm::DWARFDie& die) {
  if (auto entry = llvm::dwarf::toAddress(die.find(llvm::dwarf::DW_AT_entry_pc))) {
    return *entry;
  }
  auto ranges = die.getAddressRanges();
  if (!ranges) {
    llvm::consumeError(ranges.takeError());
    return std::nullopt;
  }
  std::optional<uint64_t> lowest;
  for (const auto& range : *ranges) {
    if (range.HighPC > range.LowPC && (!lowest || range.LowPC < *lowest)) {
      lowest = range.LowPC;
    }
  }
  return lowest;
}

}  // namespace

std::vector<SymbolSubprogram> SymbolTable::Subprograms() const {
  std::map<std::tuple<std::string, std::string, unsigned>, SymbolSubprogram> found;
  for (const auto& unit : dwarf_->context->compile_units()) {
    for (const auto& entry : unit->dies()) {
      llvm::DWARFDie die(unit.get(), &entry);
      const bool inlined = die.getTag() == llvm::dwarf::DW_TAG_inlined_subroutine;
      if (!inlined && die.getTag() != llvm::dwarf::DW_TAG_subprogram) {
        continue;
      }
      std::optional<uint64_t> address = EntryAddress(die);
      if (!address || *address < dwarf_->imageBase) {
        continue;  // a declaration, or code the link dropped
      }
      const char* name = die.getName(llvm::DINameKind::ShortName);
      SourceLine declared{die.getDeclFile(llvm::DILineInfoSpecifier::FileLineInfoKind::RelativeFilePath),
                          static_cast<unsigned>(die.getDeclLine())};
      SymbolSubprogram& s = found[{name ? name : "?", declared.file, declared.line}];
      s.name = name ? name : "?";
      s.declared = declared;
      s.entries.push_back(*address - dwarf_->imageBase + moved_);
      s.inlined = s.inlined || inlined;
    }
  }
  std::vector<SymbolSubprogram> out;
  for (auto& [key, s] : found) {
    std::sort(s.entries.begin(), s.entries.end());
    s.entries.erase(std::unique(s.entries.begin(), s.entries.end()), s.entries.end());
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<SymbolLineRow> SymbolTable::LineRows() const {
  std::vector<SymbolLineRow> rows;
  for (const auto& unit : dwarf_->context->compile_units()) {
    const llvm::DWARFDebugLine::LineTable* table = dwarf_->context->getLineTableForUnit(unit.get());
    if (table == nullptr) {
      continue;
    }
    for (const auto& row : table->Rows) {
      if (row.EndSequence || row.Address.Address < dwarf_->imageBase) {
        continue;
      }
      std::string file;
      table->getFileNameByIndex(row.File, unit->getCompilationDir(),
                                llvm::DILineInfoSpecifier::FileLineInfoKind::RelativeFilePath, file);
      rows.push_back(SymbolLineRow{row.Address.Address - dwarf_->imageBase + moved_, SourceLine{file, row.Line}});
    }
  }
  return rows;
}

std::vector<SymbolTable::Frame> SymbolTable::FramesAt(uint64_t offset) const {
  // The file names as the compile units store them (relative to the source
  // tree), as LineAt gives them.
  llvm::DILineInfoSpecifier spec(llvm::DILineInfoSpecifier::FileLineInfoKind::RawValue, llvm::DINameKind::ShortName);
  llvm::DIInliningInfo info = dwarf_->context->getInliningInfoForAddress(
      {dwarf_->imageBase + offset - moved_, llvm::object::SectionedAddress::UndefSection}, spec);
  std::vector<Frame> frames;
  for (uint32_t i = 0; i < info.getNumberOfFrames(); ++i) {
    const llvm::DILineInfo& frame = info.getFrame(i);
    if (frame.FunctionName == llvm::DILineInfo::BadString) {
      continue;
    }
    frames.push_back(Frame{frame.FunctionName, SourceLine{frame.Line != 0 ? frame.FileName : "", frame.Line}});
  }
  return frames;
}

std::optional<SourceLine> SymbolTable::LineAt(uint64_t offset) const {
  llvm::DILineInfoSpecifier spec(llvm::DILineInfoSpecifier::FileLineInfoKind::RelativeFilePath, llvm::DINameKind::None);
  llvm::DILineInfo info = dwarf_->context->getLineInfoForAddress(
      {dwarf_->imageBase + offset - moved_, llvm::object::SectionedAddress::UndefSection}, spec);
  if (info.Line == 0) {
    return std::nullopt;
  }
  return SourceLine{info.FileName, info.Line};
}

}  // namespace qv::emu
