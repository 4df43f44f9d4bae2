// PE32+ reader and loader (Microsoft PE/COFF specification: MS-DOS stub,
// COFF file header, optional header, section table, .reloc). Freestanding:
// fixed-size description, no heap.
//
//   Result<PeImage> parsed = ParsePe(file);
//   Result<PeLoadInfo> loaded = LoadPe(parsed.value, file, buffer, size, base);
//
// ParsePe checks everything that can be checked without loading (PE/COFF
// specification, "Optional Header Windows-Specific Fields" and "Section
// Table"): the signatures, machine x64 (0x8664), PE32+ magic (0x20B);
// FileAlignment a power of two up to 64 KiB, SectionAlignment a power of
// two not below it (and equal to it when below the 4 KiB page);
// SizeOfHeaders a multiple of FileAlignment and SizeOfImage of
// SectionAlignment; sections in ascending, non-overlapping order at
// multiples of SectionAlignment, raw data at multiples of FileAlignment
// and within the file, loaded ranges within SizeOfImage; the entry point
// inside an executable section; the base-relocation directory within the
// image. LoadPe then copies and relocates, refusing to move an image that
// cannot be relocated.
#pragma once

#include <Formats/ByteSpan.h>

namespace qv::formats {

inline constexpr uint16_t kPeMachineX64 = 0x8664;
inline constexpr uint16_t kPe32PlusMagic = 0x020B;
inline constexpr uint16_t kPeSubsystemEfiApplication = 10;
inline constexpr uint16_t kPeSubsystemEfiBootServiceDriver = 11;
inline constexpr uint16_t kPeSubsystemEfiRuntimeDriver = 12;

// COFF characteristics.
inline constexpr uint16_t kPeFileRelocsStripped = 0x0001;
inline constexpr uint32_t kPeMaxFileAlignment = 0x10000;
inline constexpr uint32_t kPePageSize = 0x1000;

// Base relocation types (PE/COFF, "Base Relocation Types").
inline constexpr uint8_t kPeRelBasedAbsolute = 0;
inline constexpr uint8_t kPeRelBasedDir64 = 10;

inline constexpr uint32_t kPeDirectoryBaseRelocation = 5;
inline constexpr uint32_t kPeMaxDataDirectories = 16;
inline constexpr uint32_t kPeMaxSections = 96;  // the COFF loader limit

// Section characteristics used by reports.
inline constexpr uint32_t kPeSectionCode = 0x00000020;
inline constexpr uint32_t kPeSectionExecute = 0x20000000;
inline constexpr uint32_t kPeSectionRead = 0x40000000;
inline constexpr uint32_t kPeSectionWrite = 0x80000000;

struct PeDataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct PeSection {
  char name[9] = {};  // NUL-terminated copy of the 8-byte name
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;  // as stored; 0 means "use rawSize"
  uint32_t rawSize = 0;      // SizeOfRawData
  uint32_t rawOffset = 0;    // PointerToRawData
  uint32_t characteristics = 0;
  uint64_t headerOffset = 0;  // file offset of this section header

  // Bytes the section occupies in the loaded image.
  constexpr uint32_t LoadedSize() const { return virtualSize != 0 ? virtualSize : rawSize; }
  // Bytes copied from the file; the rest of LoadedSize() is zero.
  constexpr uint32_t CopiedSize() const { return rawSize < LoadedSize() ? rawSize : LoadedSize(); }
};

struct PeImage {
  uint32_t peHeaderOffset = 0;  // e_lfanew
  uint16_t machine = 0;
  uint16_t characteristics = 0;  // COFF characteristics
  uint32_t timeDateStamp = 0;
  uint16_t magic = 0;
  uint16_t subsystem = 0;
  uint16_t dllCharacteristics = 0;
  uint64_t imageBase = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t addressOfEntryPoint = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t dataDirectoryCount = 0;  // NumberOfRvaAndSizes, at most 16
  PeDataDirectory dataDirectories[kPeMaxDataDirectories] = {};
  PeDataDirectory baseRelocation = {};  // directory 5, or {0, 0}
  uint32_t sectionCount = 0;
  PeSection sections[kPeMaxSections] = {};

  // The section whose loaded range holds `rva`, or nullptr.
  const PeSection* SectionAt(uint32_t rva) const;
};

Result<PeImage> ParsePe(ByteSpan file);
// The same, into a PeImage of the caller's, whatever it held before (a
// PeImage is a few kilobytes; the firmware parses into one it keeps).
Error ParsePeInto(ByteSpan file, PeImage& image);

// Whether the image can be loaded away from ImageBase: it has a non-empty
// base relocation directory and is not marked IMAGE_FILE_RELOCS_STRIPPED.
bool PeRelocatable(const PeImage& image);

// Where a loader that offers `candidate` (or `alternative` when that is the
// preferred base, so relocations are exercised) puts the image: a
// relocatable image goes there; one that is not loads only at its
// ImageBase, which must be one of the two (else kNotRelocatable).
Result<uint64_t> ChoosePeLoadBase(const PeImage& image, uint64_t candidate, uint64_t alternative);

// "EFI boot service driver", "Windows GUI", ... or nullptr (PE/COFF, "Windows Subsystem").
const char* PeSubsystemName(uint16_t subsystem);

// How a DXE dispatcher takes the image's Subsystem: a boot-service driver
// (11) loads; an application (10) or runtime driver (12) loads too, but is
// not what this board's driver is (a warning); anything else is refused.
enum class SubsystemFit : uint8_t { kDriver, kLoadsWithWarning, kRefused };
SubsystemFit PeSubsystemFit(uint16_t subsystem);

struct PeLoadInfo {
  uint64_t base = 0;                // where the image was loaded
  uint64_t entryPoint = 0;          // base + AddressOfEntryPoint
  uint64_t relocationsApplied = 0;  // DIR64 fix-ups (ABSOLUTE entries not counted)
};

// Copies headers and sections of `image` (parsed from `file`) into `dest`,
// which must hold at least SizeOfImage bytes; zero-fills the rest of the
// image; applies base relocations for a load at `newBase` (kNotRelocatable
// when `newBase` is not ImageBase and PeRelocatable is false). Relocation
// types other than DIR64 and ABSOLUTE are errors (kUnsupported, field
// "relocation type"). Relocation errors report the entry's RVA as their
// offset, since the blocks are read from the loaded image. On error the
// first SizeOfImage bytes of `dest` are unspecified.
Result<PeLoadInfo> LoadPe(const PeImage& image, ByteSpan file, uint8_t* dest, uint64_t destSize, uint64_t newBase);

}  // namespace qv::formats
