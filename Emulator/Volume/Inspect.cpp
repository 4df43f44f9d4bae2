#include <Volume/Inspect.h>

#include <Volume/GuidText.h>
#include <Volume/VolumeBuilder.h>

#include <Errors/OneLine.h>

#include <Formats/Depex.h>
#include <Formats/FileKind.h>
#include <Formats/FirmwareVolume.h>
#include <Formats/VolumeWalkHost.h>

#include <fmt/format.h>

#include <array>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace qv::emu::volume {

namespace fv = formats;

namespace {

// A raw body shorter than the common ACPI table header gets no ACPI hint.
constexpr size_t kAcpiHeaderSize = 36;

std::string ErrorText(const fv::Error& error) {
  std::array<char, 160> text{};
  fv::FormatError(error, text.data(), text.size());
  return text.data();
}

// The width of 4 counts the 0x prefix: type 5 without a known name prints as UNKNOWN (0x05).
std::string TypeText(const char* name, uint8_t type) {
  return fmt::format("{} ({:#04x})", name != nullptr ? name : "UNKNOWN", type);
}

// Hints for a reader scanning the tree: a user-interface name, a
// dependency expression as text, or the signature and table id of an ACPI
// table in a raw section.
std::string SectionHint(const fv::FfsSection& section) {
  const fv::ByteSpan& body = section.data;
  if (section.type == fv::kSectionUserInterface) {
    std::string name;
    for (uint64_t i = 0; i + 1 < body.size; i += 2) {
      const uint16_t unit = static_cast<uint16_t>(body.data[i] | (body.data[i + 1] << 8));
      if (unit == 0) {
        break;
      }
      name += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return fmt::format("  \"{}\"", OneLine(name));
  }
  if (section.type == fv::kSectionDxeDepex) {
    std::vector<char> text(64 + 48 * body.size);
    fv::DepexText(body.data, body.size, text.data(), text.size());
    return fmt::format("  {}", text.data());
  }
  if (section.type == fv::kSectionRaw && body.size >= kAcpiHeaderSize) {
    std::string signature(reinterpret_cast<const char*>(body.data), 4);
    std::string tableId(reinterpret_cast<const char*>(body.data + 16), 8);
    for (char c : signature + tableId) {
      if (c < 0x20 || c > 0x7E) {
        return "";
      }
    }
    return fmt::format("  ACPI {} \"{}\"", signature, tableId);
  }
  return "";
}

// Prints what the volume walk reads, as it reads it.
class TreePrinter final : public fv::WalkVisitor {
 public:
  // Offsets are printed from `base`: 0 for a volume, the file's offset in
  // the volume made for a lone file.
  explicit TreePrinter(std::ostream& out, uint64_t base = 0) : out_(out), base_(base) {}

  bool OnFile(const fv::FfsFile& file) override {
    out_ << fmt::format("  File {}  {}  size {:#x}{}  state {}{}  at {:#x}\n", GuidText(file.name),
                        TypeText(fv::FileTypeName(file.type), file.type), file.size, file.largeHeader ? " (large)" : "",
                        fv::FileStateName(file.state), file.markedForUpdate ? ", marked for update" : "",
                        file.offset - base_);
    instances_.fill(0);
    if (file.type == fv::kFileTypeRaw) {
      out_ << fmt::format("    Raw contents  size {:#x}\n", file.data.size);  // raw files hold no sections
    } else if (!fv::FileHoldsSections(file)) {
      out_ << "    (sections not read: the file is not valid)\n";
    }
    return true;
  }

  bool OnSection(const fv::FfsSection& section, unsigned depth) override {
    out_ << fmt::format("{}Section {}  #{}  size {:#x}{}  at {:#x}{}\n", Indent(depth),
                        TypeText(fv::SectionTypeName(section.type), section.type), instances_[section.type]++,
                        section.size, section.headerSize == 8 ? " (extended)" : "", section.offset - base_,
                        SectionHint(section));
    return true;
  }

  bool OnClosed(const fv::FfsSection& /*section*/, unsigned depth, const fv::Error& why) override {
    out_ << Indent(depth) << "  (contents not shown: " << ErrorText(why) << ")\n";
    return true;
  }

 private:
  static std::string Indent(unsigned depth) { return std::string(4 + 2 * depth, ' '); }

  std::ostream& out_;
  uint64_t base_;
  std::array<uint64_t, 256> instances_{};
};

}  // namespace

bool InspectVolume(std::span<const uint8_t> bytes, std::ostream& out, std::string* reason) {
  auto fail = [&](const fv::Error& error) {
    if (reason != nullptr) {
      *reason = ErrorText(error);
    }
    return false;
  };
  fv::Result<fv::FirmwareVolume> opened = fv::OpenVolume(fv::MakeSpan(bytes.data(), bytes.size()));
  if (!opened) {
    return fail(opened.error());
  }
  const fv::FirmwareVolume& volume = opened.value();
  std::string blocks;
  for (uint32_t i = 0; i < volume.blockCount; ++i) {
    blocks += fmt::format("{}{} x {:#x}", i == 0 ? "" : ", ", volume.blocks[i].count, volume.blocks[i].length);
  }
  out << fmt::format("Volume  {}  size {:#x}  erase polarity {}  header {:#x}  blocks {}\n",
                     volume.ffs3 ? "FFS3" : "FFS2", volume.length, volume.erasePolarity ? 1 : 0, volume.headerLength,
                     blocks);
  if (volume.hasName) {
    out << "  Name " << GuidText(volume.name) << '\n';
  }
  TreePrinter printer(out);
  fv::Result<fv::VolumeWalkEnd> end = fv::CheckVolume(volume, printer);
  if (!end) {
    return fail(end.error());
  }
  if (end.value().freeSpace < volume.length) {
    out << fmt::format("  Free space  at {:#x}  size {:#x}\n", end.value().freeSpace,
                       volume.length - end.value().freeSpace);
  }
  return true;
}

bool InspectFirmwareFile(std::span<const uint8_t> bytes, std::ostream& out, std::string* reason) {
  // The state byte's high bits are the erased value (PI 1.8 Vol. 3, 2.2.3:
  // EFI_FILE_DATA_VALID and the bits below it are written against it).
  const bool erasedOnes = bytes.size() > 23 && (bytes[23] & 0x80) != 0;
  const bool large = bytes.size() > 19 && (bytes[19] & 0x01) != 0;  // FFS_ATTRIB_LARGE_FILE
  VolumeRecipe recipe;
  recipe.ffs3 = large;
  recipe.erasePolarity = erasedOnes;
  recipe.blockSize = 0x1000;
  FileRecipe file;
  file.prebuilt.assign(bytes.begin(), bytes.end());
  recipe.files.push_back(file);
  std::vector<uint8_t> volume;
  try {
    volume = BuildVolume(recipe);
  } catch (const VolumeError& e) {
    if (reason != nullptr) {
      *reason = e.what();
    }
    return false;
  }
  fv::Result<fv::FirmwareVolume> opened = fv::OpenVolume(fv::MakeSpan(volume.data(), volume.size()));
  if (!opened) {
    if (reason != nullptr) {
      *reason = ErrorText(opened.error());
    }
    return false;
  }
  out << fmt::format("Firmware file  size {:#x}  erase polarity {}  (offsets from the file's start)\n", bytes.size(),
                     erasedOnes ? 1 : 0);
  TreePrinter printer(out, opened.value().headerLength);
  fv::Result<fv::VolumeWalkEnd> end = fv::CheckVolume(opened.value(), printer);
  if (!end) {
    if (reason != nullptr) {
      fv::Error error = end.error();
      error.offset -= opened.value().headerLength;
      *reason = ErrorText(error);
    }
    return false;
  }
  return true;
}

bool InspectAny(std::span<const uint8_t> bytes, std::ostream& out, std::string* reason) {
  const fv::FileKind kind = fv::GuessFileKind(bytes.data(), bytes.size());
  if (kind == fv::FileKind::kFfsFile) {
    return InspectFirmwareFile(bytes, out, reason);
  }
  if (InspectVolume(bytes, out, reason)) {
    return true;
  }
  if (kind != fv::FileKind::kVolume && reason != nullptr) {
    *reason += kind == fv::FileKind::kUnknown
                   ? "; neither a firmware volume nor one firmware file (.ffs)"
                   : std::string("; the file looks like ") + fv::FileKindName(kind) +
                         ", not a firmware volume or one firmware file (.ffs)";
  }
  return false;
}

}  // namespace qv::emu::volume
