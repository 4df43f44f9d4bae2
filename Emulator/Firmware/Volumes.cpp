#include <Firmware/Volumes.h>

#include <cstring>

namespace qv::emu {

namespace {

Guid FromFormat(const formats::FormatGuid& f) {
  Guid g;
  g.data1 = f.data1;
  g.data2 = f.data2;
  g.data3 = f.data3;
  for (int i = 0; i < 8; ++i) {
    g.data4[i] = f.data4[i];
  }
  return g;
}

std::span<const uint8_t> View(const formats::ByteSpan& s) { return {s.data, static_cast<size_t>(s.size)}; }

// Walks every section of an area, and the areas of readable encapsulations,
// so that any fault shows when the volume is opened.
void CheckSections(const std::string& path, const formats::SectionArea& area, int depth) {
  if (depth > 8) {
    throw InputError(path + ": sections nested more than 8 deep");
  }
  formats::SectionWalk walk;
  formats::FfsSection section;
  for (;;) {
    auto more = formats::NextSection(area, walk, section);
    if (!more) {
      throw InputError(DescribeFormatError(path, more.error));
    }
    if (!more.value) {
      return;
    }
    if (section.type == formats::kSectionCompression || section.type == formats::kSectionGuidDefined) {
      auto inner = formats::EncapsulatedSections(section);
      if (inner) {
        CheckSections(path, inner.value, depth + 1);
      }
    }
  }
}

}  // namespace

std::string DescribeFormatError(const std::string& path, const formats::Error& error) {
  char text[200];
  formats::FormatError(error, text, sizeof text);
  return path + ": " + text;
}

Volume::Volume(VolumeConfig config) : config_(std::move(config)) {
  auto volume = formats::OpenVolume(formats::MakeSpan(config_.bytes.data(), config_.bytes.size()));
  if (!volume) {
    throw InputError(DescribeFormatError(config_.path, volume.error));
  }
  ffs3_ = volume.value.ffs3;
  formats::FileWalk walk;
  formats::FfsFile file;
  for (;;) {
    auto more = formats::NextFile(volume.value, walk, file);
    if (!more) {
      throw InputError(DescribeFormatError(config_.path, more.error));
    }
    if (!more.value) {
      break;
    }
    if (file.state != formats::FileState::kValid) {
      continue;
    }
    if (file.type != formats::kFileTypeRaw && file.type != formats::kFileTypePad) {
      CheckSections(config_.path, formats::FileSections(file), 0);
    }
    files_.push_back(VolumeFile{FromFormat(file.name), file.type, file.attributes, View(file.data), file});
  }
}

const VolumeFile* Volume::FindFile(const Guid& name) const {
  for (const auto& f : files_) {
    if (f.name == name) {
      return &f;
    }
  }
  return nullptr;
}

std::optional<std::span<const uint8_t>> Volume::FindSection(const Guid& file, uint8_t type,
                                                            uint64_t instance) const {
  const VolumeFile* f = FindFile(file);
  if (f == nullptr || f->type == formats::kFileTypeRaw) {
    return std::nullopt;  // a raw file has no sections
  }
  auto section = formats::FindSection(f->ffs, type, instance);
  if (!section) {
    return std::nullopt;
  }
  return View(section.value.data);
}

}  // namespace qv::emu
