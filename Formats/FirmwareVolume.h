// Firmware volume reader: volume header (PI 1.8 Vol. 3, 3.2.1), firmware
// file system files (Vol. 3, 2.2.3) and sections (Vol. 3, 2.2.4).
// Freestanding: fixed-size descriptions, no heap.
//
//   Result<FirmwareVolume> volume = OpenVolume(bytes);
//   FileWalk walk;  FfsFile file;
//   for (;;) {
//     Result<bool> more = NextFile(volume.value, walk, file);
//     if (!more) { ...more.error... }  if (!more.value) break;
//     SectionWalk inner;  FfsSection section;
//     while (NextSection(file.Sections(), inner, section) ...)
//   }
//   Result<FfsFile> file = FindFile(volume.value, guid);
//   Result<FfsSection> raw = FindSection(file.value, kSectionRaw, 2);
//
// All offsets in descriptions and errors are relative to the start of the
// span given to OpenVolume.
#pragma once

#include <Formats/ByteSpan.h>

namespace qv::formats {

// Layout-compatible with EFI_GUID (UEFI 2.10, Appendix A).
struct FormatGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  constexpr bool operator==(const FormatGuid& other) const {
    if (data1 != other.data1 || data2 != other.data2 || data3 != other.data3) {
      return false;
    }
    for (int i = 0; i < 8; ++i) {
      if (data4[i] != other.data4[i]) {
        return false;
      }
    }
    return true;
  }
};
static_assert(sizeof(FormatGuid) == 16);

// EFI_FIRMWARE_FILE_SYSTEM2_GUID and EFI_FIRMWARE_FILE_SYSTEM3_GUID (PI 1.8 Vol. 3, 3.2.2).
inline constexpr FormatGuid kFfs2FileSystemGuid{
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
inline constexpr FormatGuid kFfs3FileSystemGuid{
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

inline constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"
inline constexpr uint8_t kFvRevision = 2;
inline constexpr uint32_t kFvbErasePolarity = 0x00000800;
inline constexpr uint32_t kFvMaxBlockMapEntries = 16;
inline constexpr uint64_t kFvHeaderFixedSize = 0x38;  // up to BlockMap[]
inline constexpr uint64_t kFfsFileHeaderSize = 24;    // EFI_FFS_FILE_HEADER
inline constexpr uint64_t kFfsFileHeader2Size = 32;   // EFI_FFS_FILE_HEADER2
inline constexpr uint64_t kFfsFileAlignment = 8;
inline constexpr uint64_t kFfsSectionAlignment = 4;
inline constexpr uint32_t kFfsMaxSmallFileSize = 0xFFFFFF;

// File types (PI 1.8 Vol. 3, 2.1.4.1).
inline constexpr uint8_t kFileTypeRaw = 0x01;
inline constexpr uint8_t kFileTypeFreeform = 0x02;
inline constexpr uint8_t kFileTypeDriver = 0x07;
inline constexpr uint8_t kFileTypePad = 0xF0;

// File attributes (PI 1.8 Vol. 3, 2.2.3).
inline constexpr uint8_t kFfsAttribLargeFile = 0x01;
inline constexpr uint8_t kFfsAttribChecksum = 0x40;
inline constexpr uint8_t kFfsFixedChecksum = 0xAA;

// File state bits, as set (erase polarity 0) (PI 1.8 Vol. 3, 2.2.3).
inline constexpr uint8_t kFileHeaderConstruction = 0x01;
inline constexpr uint8_t kFileHeaderValid = 0x02;
inline constexpr uint8_t kFileDataValid = 0x04;
inline constexpr uint8_t kFileMarkedForUpdate = 0x08;
inline constexpr uint8_t kFileDeleted = 0x10;
inline constexpr uint8_t kFileHeaderInvalid = 0x20;

// Section types (PI 1.8 Vol. 3, 2.1.5.1).
inline constexpr uint8_t kSectionCompression = 0x01;
inline constexpr uint8_t kSectionGuidDefined = 0x02;
inline constexpr uint8_t kSectionDisposable = 0x03;
inline constexpr uint8_t kSectionPe32 = 0x10;
inline constexpr uint8_t kSectionPic = 0x11;
inline constexpr uint8_t kSectionTe = 0x12;
inline constexpr uint8_t kSectionDxeDepex = 0x13;
inline constexpr uint8_t kSectionVersion = 0x14;
inline constexpr uint8_t kSectionUserInterface = 0x15;
inline constexpr uint8_t kSectionCompatibility16 = 0x16;
inline constexpr uint8_t kSectionFirmwareVolumeImage = 0x17;
inline constexpr uint8_t kSectionFreeformSubtypeGuid = 0x18;
inline constexpr uint8_t kSectionRaw = 0x19;
inline constexpr uint8_t kSectionPeiDepex = 0x1B;
inline constexpr uint8_t kSectionMmDepex = 0x1C;
inline constexpr uint32_t kSectionExtendedSizeMarker = 0xFFFFFF;

// "RAW", "USER_INTERFACE", ... or nullptr for an unknown type.
const char* SectionTypeName(uint8_t type);
// "RAW", "FREEFORM", "DRIVER", "PAD", ... or nullptr.
const char* FileTypeName(uint8_t type);

struct FvBlock {
  uint32_t count = 0;
  uint32_t length = 0;
};

struct FirmwareVolume {
  ByteSpan bytes;  // the volume: exactly FvLength bytes
  FormatGuid fileSystem;
  bool ffs3 = false;    // FFS3: large files allowed
  uint64_t length = 0;  // FvLength
  uint32_t attributes = 0;
  bool erasePolarity = false;  // true: erased bytes read 0xFF
  uint16_t headerLength = 0;
  uint16_t extHeaderOffset = 0;  // 0: no extended header
  bool hasName = false;
  FormatGuid name;  // FvName from the extended header, if any
  uint8_t revision = 0;
  uint32_t blockCount = 0;  // block-map entries before the {0, 0} terminator
  FvBlock blocks[kFvMaxBlockMapEntries] = {};
  uint64_t firstFileOffset = 0;  // HeaderLength rounded up to 8

  constexpr uint8_t ErasedByte() const { return erasePolarity ? 0xFF : 0x00; }
};

// Checks signature, revision, FvLength against the span and the block map,
// HeaderLength, the 16-bit header checksum, the file system GUID (FFS2 or
// FFS3) and the extended header's bounds. A span longer than FvLength is
// allowed; the volume uses only FvLength bytes.
Result<FirmwareVolume> OpenVolume(ByteSpan bytes);

enum class FileState : uint8_t {
  kUnderConstruction,  // header or data not yet valid
  kValid,              // data valid (possibly marked for update)
  kDeleted,
  kHeaderInvalid,
};
const char* FileStateName(FileState state);

struct FfsFile {
  FormatGuid name;
  uint8_t type = 0;
  uint8_t attributes = 0;
  uint8_t stateByte = 0;  // as stored
  FileState state = FileState::kValid;
  bool markedForUpdate = false;  // valid, with EFI_FILE_MARKED_FOR_UPDATE: an update of it began
  bool largeHeader = false;      // EFI_FFS_FILE_HEADER2
  uint64_t offset = 0;       // of the header, within the volume
  uint64_t size = 0;         // header included
  uint64_t headerSize = 0;   // 24 or 32
  ByteSpan data;             // the file's contents after the header
  uint8_t erasedByte = 0;    // of the volume the file came from
};

// Whether a DXE dispatcher starts the file: a DRIVER file in the valid
// state (PI 1.8 Vol. 2, 10.3). The firmware's dispatcher and the host's plan
// of load bases both take them in volume and file order.
inline bool IsDispatchedDriver(const FfsFile& file) {
  return file.type == kFileTypeDriver && file.state == FileState::kValid;
}

// Where the next file header is looked for; start with FileWalk{}.
struct FileWalk {
  uint64_t next = 0;  // 0: the volume's first file
  bool done = false;
};

// Finds the next file: true and `file` filled, false at the end of the file
// list (all-erased header bytes, or the end of the volume), or an error.
// Pad files (0xF0) are checked and skipped. Files in every state are
// returned; their header checksum is checked unless the state says the
// header is not valid, and their data checksum (or the fixed 0xAA) when
// the state says the data is valid.
Result<bool> NextFile(const FirmwareVolume& volume, FileWalk& walk, FfsFile& file);

// An update of a file marks it (MARKED_FOR_UPDATE), writes the new file
// of the same name (HEADER_CONSTRUCTION, HEADER_VALID, DATA_VALID) and then
// deletes the marked one (PI 1.8 Vol. 3, 2.2.3 "State"). Cut short after
// the new file is complete, the volume holds both: the new file is the
// file, and the marked one counts as deleted. Cut short before, the marked
// file is the only valid one, and still the file.
//
// The file readers use for `name`: the first valid file of that name not
// marked for update, else the first marked one; kNotFound if there is
// none. Errors in files before it are returned as such.
Result<FfsFile> FindFile(const FirmwareVolume& volume, const FormatGuid& name);

// Whether `file` is what FindFile gives for its name: valid, and not a
// marked file whose replacement is in the volume. Reads the volume again
// for a marked file only.
bool IsCurrentFile(const FirmwareVolume& volume, const FfsFile& file);

struct FfsSection {
  uint8_t type = 0;
  uint64_t offset = 0;      // of the section header, within the volume
  uint64_t size = 0;        // header included
  uint64_t headerSize = 0;  // 4, or 8 with the extended size
  ByteSpan data;            // contents after the header
};

// A sequence of sections: a file's contents, or an encapsulation's body.
struct SectionArea {
  ByteSpan bytes;
};
inline SectionArea FileSections(const FfsFile& file) { return SectionArea{file.data}; }

struct SectionWalk {
  uint64_t next = 0;  // offset within the area
};

// The next section of one level of an area (no descent into
// encapsulations): true and `section` filled, false at the end (fewer than
// four bytes left after 4-byte alignment), or an error (size smaller than
// its header, beyond the area, ...).
Result<bool> NextSection(const SectionArea& area, SectionWalk& walk, FfsSection& section);

// The child sections of an encapsulation that can be read without
// processing: a compression section with compression type 0 (not
// compressed), or a GUID-defined section without PROCESSING_REQUIRED.
// kUnsupported for any other section.
Result<SectionArea> EncapsulatedSections(const FfsSection& section);

// Instance `instance` (0-based) of sections of `type`, in depth-first file
// order; instances are counted per type, so sections of other types are
// passed over. The sections are read by the volume walk (VolumeWalk.h), to
// its nesting limit: an encapsulation it can open is searched, one it
// cannot only counts as a section of its own type, and any error the walk
// meets before the instance is returned. A file that holds no sections
// (RAW, PAD, not valid) gives kNotFound.
Result<FfsSection> FindSection(const FfsFile& file, uint8_t type, uint64_t instance);

}  // namespace qv::formats
