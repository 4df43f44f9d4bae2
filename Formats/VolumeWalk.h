// One walk over a firmware volume: every file, every section of every file
// that holds sections, and every encapsulation that can be opened without
// processing, to one nesting limit. The pre-check of a run, `inspect` and
// the firmware's ReadSection all read volumes through it, so a volume the
// walk accepts cannot fail later in a way the walk did not report.
// Freestanding, like the readers it is built on.
//
//   class Printer : public WalkVisitor { bool OnSection(...) override; ... };
//   Result<VolumeWalkEnd> end = WalkVolume(volume, printer, names);
#pragma once

#include <Formats/FirmwareVolume.h>

namespace qv::formats {

// Encapsulations open to this depth: sections directly in a file are at
// depth 0, those inside one encapsulation at depth 1, ...
inline constexpr unsigned kMaxSectionNesting = 8;

// What the walk reports. Each call returns false to end the walk early.
class WalkVisitor {
 public:
  virtual bool OnFile(const FfsFile& /*file*/) { return true; }
  // Every section, encapsulations included, at its nesting depth.
  virtual bool OnSection(const FfsSection& /*section*/, unsigned /*depth*/) { return true; }
  // An encapsulation whose contents stay closed (compressed, or its GUID
  // needs processing); `why` says which. Its section came through OnSection.
  virtual bool OnClosed(const FfsSection& /*section*/, unsigned /*depth*/, const Error& /*why*/) { return true; }

 protected:
  ~WalkVisitor() = default;
};

// Sees nothing: for a walk that only checks.
class CheckOnly final : public WalkVisitor {};

// Whether the walk reads a file's sections: the file is valid and of a
// type that holds sections (every type but RAW and PAD).
bool FileHoldsSections(const FfsFile& file);

// The sections of one file that holds sections. true: walked to the end;
// false: the visitor ended the walk.
Result<bool> WalkSections(const FfsFile& file, WalkVisitor& visitor);

// Scratch for the unique-name check: room for one entry per file.
struct FileName {
  FormatGuid name;
  uint64_t offset = 0;
  bool markedForUpdate = false;
};
struct NameScratch {
  FileName* entries = nullptr;
  uint64_t capacity = 0;
};
// Enough NameScratch entries for any volume of this length.
uint64_t MaxFileCount(const FirmwareVolume& volume);

struct VolumeWalkEnd {
  bool complete = false;   // false: the visitor ended the walk
  uint64_t freeSpace = 0;  // where the free space after the last file starts
};

// Every file (OnFile, in every state), the sections of each file that holds
// them, then the names of the valid files: two valid files of one name
// are an error (kDuplicate, PI 1.8 Vol. 3, 2.2.3 "Name"), checked only
// when the walk was complete, but for the pair an update leaves when it
// is cut short: one file marked for update and its replacement
// (FirmwareVolume.h, FindFile).
Result<VolumeWalkEnd> WalkVolume(const FirmwareVolume& volume, WalkVisitor& visitor, NameScratch names);

}  // namespace qv::formats
