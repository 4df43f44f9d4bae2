#include <Firmware/Volumes.h>

#include <Formats/VolumeWalkHost.h>

#include <cstring>
#include <set>
#include <string>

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

// Keeps the valid files; the walk itself checks every file and section.
class FileCollector final : public formats::WalkVisitor {
 public:
  bool OnFile(const formats::FfsFile& file) override {
    if (file.state == formats::FileState::kValid) {
      files.push_back(VolumeFile{FromFormat(file.name), file.type, file.attributes, View(file.data), file});
    }
    return true;
  }
  std::vector<VolumeFile> files;
};

}  // namespace

std::string DescribeFormatError(const std::string& path, const formats::Error& error) {
  // Only the error text is cut, at 199 characters plus the NUL; the path is added afterwards at
  // full length.
  char text[200];
  formats::FormatError(error, text, sizeof text);
  return path + ": " + text;
}

std::string DescribeFormatError(const std::string& path, const formats::Error& error, std::span<const uint8_t> bytes,
                                formats::FileKind wanted) {
  std::string text = DescribeFormatError(path, error);
  const formats::FileKind kind = formats::GuessFileKind(bytes.data(), bytes.size());
  if (kind != formats::FileKind::kUnknown && kind != wanted) {
    text += std::string("; the file looks like ") + formats::FileKindName(kind) + ", not " + formats::FileKindName(wanted);
    if (kind == formats::FileKind::kFfsFile && wanted == formats::FileKind::kVolume) {
      text += " (mkfv --ffs puts it in one)";
    }
  }
  return text;
}

Volume::Volume(VolumeConfig config) : config_(std::move(config)) {
  auto volume = formats::OpenVolume(formats::MakeSpan(config_.bytes.data(), config_.bytes.size()));
  if (!volume) {
    throw InputError(DescribeFormatError(config_.path, volume.error(), config_.bytes, formats::FileKind::kVolume));
  }
  ffs3_ = volume.value().ffs3;
  FileCollector collector;
  if (auto walked = formats::CheckVolume(volume.value(), collector); !walked) {
    throw InputError(DescribeFormatError(config_.path, walked.error()));
  }
  // A marked file whose replacement is here is not the file of its name
  // (FindFile); the walk let through at most one of each kind per name.
  std::set<std::string> replaced;
  for (const auto& f : collector.files) {
    if (!f.ffs.markedForUpdate) replaced.insert(f.name.ToString());
  }
  for (const auto& f : collector.files) {
    if (!f.ffs.markedForUpdate || replaced.count(f.name.ToString()) == 0) files_.push_back(f);
  }
}

// Files keep the order of the walk, so the first one wins if a name repeats.
const VolumeFile* Volume::FindFile(const Guid& name) const {
  for (const auto& f : files_) {
    if (f.name == name) {
      return &f;
    }
  }
  return nullptr;
}

std::optional<std::span<const uint8_t>> Volume::FindSection(const Guid& file, uint8_t type, uint64_t instance) const {
  const VolumeFile* f = FindFile(file);
  if (f == nullptr || f->type == formats::kFileTypeRaw) {
    return std::nullopt;  // a raw file has no sections
  }
  auto section = formats::FindSection(f->ffs, type, instance);
  if (!section) {
    return std::nullopt;
  }
  return View(section.value().data);
}

}  // namespace qv::emu
