#include <Volume/Inspect.h>

#include <Volume/GuidText.h>

#include <Formats/FirmwareVolume.h>

#include <fmt/format.h>

#include <array>
#include <ostream>
#include <string>

namespace qv::emu::volume {

namespace fv = formats;

namespace {

constexpr unsigned kMaxDepth = 8;
constexpr size_t kAcpiHeaderSize = 36;

std::string ErrorText(const fv::Error& error) {
  std::array<char, 160> text{};
  fv::FormatError(error, text.data(), text.size());
  return text.data();
}

std::string TypeText(const char* name, uint8_t type) {
  return fmt::format("{} ({:#04x})", name != nullptr ? name : "UNKNOWN", type);
}

// Hints for a reader scanning the tree: a user-interface name, or the
// signature and table id of an ACPI table in a raw section.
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
    return fmt::format("  \"{}\"", name);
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

// The tree's last line, and the reason for the caller's one-line message.
bool Fail(std::ostream& out, const std::string& indent, const std::string& text, std::string* reason) {
  out << indent << "error: " << text << '\n';
  if (reason != nullptr) {
    *reason = text;
  }
  return false;
}

struct SectionPrinter {
  std::ostream& out;
  std::string* reason;
  std::array<uint64_t, 256> instances{};

  bool Print(const fv::SectionArea& area, unsigned depth) {
    const std::string indent(4 + 2 * depth, ' ');
    fv::SectionWalk walk;
    fv::FfsSection section;
    for (;;) {
      fv::Result<bool> more = fv::NextSection(area, walk, section);
      if (!more) {
        return Fail(out, indent, ErrorText(more.error), reason);
      }
      if (!more.value) {
        return true;
      }
      out << fmt::format("{}Section {}  #{}  size {:#x}{}  at {:#x}{}\n", indent,
                         TypeText(fv::SectionTypeName(section.type), section.type), instances[section.type]++,
                         section.size, section.headerSize == 8 ? " (extended)" : "", section.offset,
                         SectionHint(section));
      if (section.type != fv::kSectionCompression && section.type != fv::kSectionGuidDefined) {
        continue;
      }
      fv::Result<fv::SectionArea> inner = fv::EncapsulatedSections(section);
      if (!inner) {
        out << indent << "  (contents not shown: " << ErrorText(inner.error) << ")\n";
        continue;
      }
      if (depth + 1 >= kMaxDepth) {
        return Fail(out, indent, "sections nested too deeply", reason);
      }
      if (!Print(inner.value, depth + 1)) {
        return false;
      }
    }
  }
};

}  // namespace

bool InspectVolume(std::span<const uint8_t> bytes, std::ostream& out, std::string* reason) {
  fv::Result<fv::FirmwareVolume> opened = fv::OpenVolume(fv::MakeSpan(bytes.data(), bytes.size()));
  if (!opened) {
    return Fail(out, "", ErrorText(opened.error), reason);
  }
  const fv::FirmwareVolume& volume = opened.value;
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

  fv::FileWalk walk;
  fv::FfsFile file;
  for (;;) {
    fv::Result<bool> more = fv::NextFile(volume, walk, file);
    if (!more) {
      return Fail(out, "  ", ErrorText(more.error), reason);
    }
    if (!more.value) {
      break;
    }
    out << fmt::format("  File {}  {}  size {:#x}{}  state {}  at {:#x}\n", GuidText(file.name),
                       TypeText(fv::FileTypeName(file.type), file.type), file.size,
                       file.largeHeader ? " (large)" : "", fv::FileStateName(file.state), file.offset);
    if (file.type == fv::kFileTypeRaw) {
      out << fmt::format("    Raw contents  size {:#x}\n", file.data.size);  // raw files hold no sections
      continue;
    }
    SectionPrinter printer{out, reason};
    if (!printer.Print(fv::FileSections(file), 0)) {
      return false;
    }
  }
  if (walk.next < volume.length) {
    out << fmt::format("  Free space  at {:#x}  size {:#x}\n", walk.next, volume.length - walk.next);
  }
  return true;
}

}  // namespace qv::emu::volume
