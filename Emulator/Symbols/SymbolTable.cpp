#include <Symbols/SymbolTable.h>

#include <Firmware/FirmwareConfig.h>

#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/Object/COFF.h>
#include <llvm/Object/ObjectFile.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>

namespace qv::emu {

struct SymbolTable::Dwarf {
  llvm::object::OwningBinary<llvm::object::ObjectFile> binary;
  std::unique_ptr<llvm::DWARFContext> context;
  uint64_t imageBase = 0;  // DWARF addresses are virtual addresses at the preferred base
};

namespace {

constexpr unsigned kMaxInlineDepth = 2;

struct Found {
  std::vector<SymbolFunction> functions;
  std::vector<SymbolInline> inlined;  // .function holds the index into `functions` before sorting
};

void ReadInlined(const llvm::DWARFDie& parent, unsigned depth, size_t function, uint64_t imageBase, Found& found) {
  for (auto child = parent.getFirstChild(); child && !child.isNULL(); child = child.getSibling()) {
    if (child.getTag() != llvm::dwarf::DW_TAG_inlined_subroutine) {
      continue;
    }
    auto ranges = child.getAddressRanges();
    if (!ranges) {
      llvm::consumeError(ranges.takeError());
    } else if (ranges->size() == 1 && (*ranges)[0].LowPC >= imageBase && (*ranges)[0].HighPC > (*ranges)[0].LowPC) {
      const char* name = child.getName(llvm::DINameKind::ShortName);
      found.inlined.push_back(SymbolInline{name ? name : "?", (*ranges)[0].LowPC - imageBase,
                                           (*ranges)[0].HighPC - imageBase, function, depth});
    }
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
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return found.functions[a].begin < found.functions[b].begin; });
  std::vector<SymbolFunction> kept;
  std::vector<size_t> newIndex(found.functions.size(), SIZE_MAX);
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
    if (index != SIZE_MAX && in.begin >= kept[index].begin && in.end <= kept[index].end) {
      in.function = index;
      inlined.push_back(std::move(in));
    }
  }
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
SymbolTable::~SymbolTable() = default;

SymbolTable SymbolTable::Load(const std::string& path) {
  auto binary = llvm::object::ObjectFile::createObjectFile(path);
  if (!binary) {
    throw InputError(path + ": cannot read debug file: " + llvm::toString(binary.takeError()));
  }
  auto dwarf = std::make_unique<Dwarf>();
  dwarf->binary = std::move(*binary);
  const auto* coff = llvm::dyn_cast<llvm::object::COFFObjectFile>(dwarf->binary.getBinary());
  if (coff == nullptr || coff->getPE32PlusHeader() == nullptr) {
    throw InputError(path + ": debug file is not a PE32+ image");
  }
  dwarf->imageBase = coff->getImageBase();
  dwarf->context = llvm::DWARFContext::create(*dwarf->binary.getBinary());
  Found found = ReadFunctions(*dwarf->context, dwarf->imageBase);
  Arrange(found);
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

void SymbolTable::MoveCodeTo(uint64_t codeOffset) {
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
  moved_ += delta;
}

const SymbolFunction* SymbolTable::FunctionAt(uint64_t offset) const {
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
