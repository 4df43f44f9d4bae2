/*
 * Reads a firmware volume from a span of bytes: its header, the files behind it and the sections
 * inside each file. OpenVolume comes first, since the file functions take the length, erase
 * polarity and first file offset from its result. NextFile and NextSection each do one step and
 * keep their place in a walk object the caller owns; FindFile repeats NextFile, and FindSection
 * runs a visitor over a section walk. EncapsulatedSections turns a section that holds others into
 * an area NextSection can read. Failures come back as an Error naming the field and its offset,
 * often with the limit it broke.
 */
#include <Formats/FirmwareVolume.h>
#include <Formats/VolumeWalk.h>

namespace qv::formats {

namespace {

// EFI_FIRMWARE_VOLUME_HEADER (PI 1.8 Vol. 3, 3.2.1).
constexpr uint64_t kFvFileSystemGuid = 0x10;
constexpr uint64_t kFvLength = 0x20;
constexpr uint64_t kFvSignatureOffset = 0x28;
constexpr uint64_t kFvAttributes = 0x2C;
constexpr uint64_t kFvHeaderLength = 0x30;
constexpr uint64_t kFvChecksum = 0x32;
constexpr uint64_t kFvExtHeaderOffset = 0x34;
constexpr uint64_t kFvRevisionOffset = 0x37;
constexpr uint64_t kFvBlockMap = 0x38;
constexpr uint64_t kFvBlockMapEntrySize = 8;

// EFI_FIRMWARE_VOLUME_EXT_HEADER (PI 1.8 Vol. 3, 3.2.2): FvName, ExtHeaderSize.
constexpr uint64_t kFvExtHeaderSize = 20;

// EFI_FFS_FILE_HEADER (PI 1.8 Vol. 3, 2.2.3).
constexpr uint64_t kFfsName = 0;
constexpr uint64_t kFfsHeaderChecksum = 16;
// Covers the file's data or holds a fixed value, depending on the file's attributes; the byte
// before it covers the header.
constexpr uint64_t kFfsFileChecksum = 17;
constexpr uint64_t kFfsType = 18;
constexpr uint64_t kFfsAttributes = 19;
constexpr uint64_t kFfsSize = 20;
constexpr uint64_t kFfsState = 23;
constexpr uint64_t kFfsExtendedSize = 24;
// Drops the two top bits, which are not state bits and would read as set after inverting a byte
// that has them clear.
constexpr uint8_t kFileStateBits = 0x3F;

// Encapsulation sections (PI 1.8 Vol. 3, 2.2.4): fields after the common header.
constexpr uint64_t kCompressionTypeOffset = 4;  // after UncompressedLength
// The 4-byte length and the 1-byte type; like the guided sizes below, it leaves out the common
// section header.
constexpr uint64_t kCompressionHeaderSize = 5;
constexpr uint8_t kNotCompressed = 0x00;
constexpr uint64_t kGuidedDataOffset = 16;  // after SectionDefinitionGuid
constexpr uint64_t kGuidedAttributes = 18;
// 16 bytes of GUID, 2 of DataOffset and 2 of Attributes.
constexpr uint64_t kGuidedHeaderSize = 20;
constexpr uint16_t kGuidedProcessingRequired = 0x0001;

// Inline, always, so that the Result stays in the caller's registers.
[[gnu::always_inline]] inline Result<FormatGuid> ReadGuid(const ByteSpan& bytes, uint64_t offset, const char* field) {
  // The fields lie at +0, +4, +6 and +8. The first read that fails ends the function, and its
  // error carries the caller's `field`.
  const auto data1 = bytes.U32(offset, field);
  if (!data1) {
    return data1.error();
  }
  const auto data2 = bytes.U16(offset + 4, field);
  if (!data2) {
    return data2.error();
  }
  const auto data3 = bytes.U16(offset + 6, field);
  if (!data3) {
    return data3.error();
  }
  const auto tail = bytes.Sub(offset + 8, 8, field);
  if (!tail) {
    return tail.error();
  }
  FormatGuid guid;
  guid.data1 = data1.value();
  guid.data2 = data2.value();
  guid.data3 = data3.value();
  for (int i = 0; i < 8; ++i) {
    guid.data4[i] = tail.value().data[i];
  }
  return guid;
}

// The bytes' sum modulo 256. Whole words go eight to a turn, each word's
// bytes added in 16-bit lanes (even bytes and odd bytes): in the firmware
// on the emulator each turn of a loop is a block the processor enters.
uint8_t Sum8(const ByteSpan& bytes) {
  constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  // 64 words add at most 64 * 510 = 32640 to a lane, which fits 16 bits, so no carry reaches the
  // next lane. Up to 128 words (65280) would still fit; 129 would not.
  constexpr uint64_t kWordsPerFold = 64;  // a lane gets at most 2 * 255 a word
  uint64_t i = 0;
  uint32_t sum = 0;
  while (bytes.size - i >= 8) {
    // Takes at most one fold's worth of words: 20 bytes give 2 words here and leave 4 bytes for
    // the last loop.
    const uint64_t words = (bytes.size - i) / 8 < kWordsPerFold ? (bytes.size - i) / 8 : kWordsPerFold;
    uint64_t lanes = 0;
#pragma GCC unroll 8
    for (uint64_t k = 0; k < words; ++k) {
      uint64_t word;
      // Copied rather than read through a cast pointer, as the data need not be aligned. The
      // host's byte order does not matter to a sum of all bytes.
      __builtin_memcpy(&word, bytes.data + i + 8 * k, sizeof word);
      lanes += (word & kEvenBytes) + ((word >> 8) & kEvenBytes);
    }
    i += 8 * words;
    // Adds up the four lanes; the top one needs no mask. If `sum` wraps at 2^32 the result still
    // holds, as 2^32 is a multiple of 256.
    sum += static_cast<uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
  }
  for (; i < bytes.size; ++i) {
    sum += bytes.data[i];
  }
  return static_cast<uint8_t>(sum);
}

// True for an empty span, which NextFile relies on when the files fill the volume exactly.
bool AllBytesAre(const ByteSpan& bytes, uint8_t value) {
  for (uint64_t i = 0; i < bytes.size; ++i) {
    if (bytes.data[i] != value) {
      return false;
    }
  }
  return true;
}

// State bits are read with erased bits as 0; the highest bit set wins
// (PI 1.8 Vol. 3, 2.2.3, "State").
FileState ClassifyState(uint8_t stored, bool erasePolarity) {
  // `~` works on an int, so the mask and the cast bring the value back to the state bits: with
  // erase polarity 1, a stored 0xF8 reads as 0x07.
  const uint8_t bits = static_cast<uint8_t>((erasePolarity ? ~stored : stored) & kFileStateBits);
  if ((bits & kFileHeaderInvalid) != 0) {
    return FileState::kHeaderInvalid;
  }
  if ((bits & kFileDeleted) != 0) {
    return FileState::kDeleted;
  }
  // A file marked for update still counts as valid; ReadFileAt records the mark separately, and
  // FindFile uses it to prefer an unmarked copy.
  if ((bits & (kFileMarkedForUpdate | kFileDataValid)) != 0) {
    return FileState::kValid;
  }
  return FileState::kUnderConstruction;
}

// Reads pairs of block count and block length up to a pair of zeros and requires them to add up to
// FvLength. Needs `fv.length` and `fv.headerLength` already set.
Error ReadBlockMap(const ByteSpan& volume, FirmwareVolume& fv) {
  uint64_t total = 0;
  for (uint64_t at = kFvBlockMap;; at += kFvBlockMapEntrySize) {
    // The map is bounded by the header, not by the volume. With HeaderLength 0x48 there are
    // entries at 0x38 and 0x40; if neither is the terminator, the one at 0x48 would end at 0x50
    // and is refused.
    if (at + kFvBlockMapEntrySize > fv.headerLength) {
      return MakeError(ErrorKind::kBadValue, "BlockMap terminator", at, at + kFvBlockMapEntrySize, Expect::kAtMost,
                       fv.headerLength);
    }
    const auto count = volume.U32(at, "BlockMap NumBlocks");
    if (!count) {
      return count.error();
    }
    const auto length = volume.U32(at + 4, "BlockMap Length");
    if (!length) {
      return length.error();
    }
    if (count.value() == 0 && length.value() == 0) {
      break;
    }
    // Only both zeros end the map; a single zero is an error, reported at the offset of the field
    // that holds it.
    if (count.value() == 0 || length.value() == 0) {
      return MakeError(ErrorKind::kBadValue, count.value() == 0 ? "BlockMap NumBlocks" : "BlockMap Length",
                       count.value() == 0 ? at : at + 4, 0, Expect::kAtLeast, 1);
    }
    // Tested after the terminator, so a map that fills the array exactly is still accepted.
    if (fv.blockCount == kFvMaxBlockMapEntries) {
      return MakeError(ErrorKind::kTooMany, "BlockMap", at, fv.blockCount);
    }
    fv.blocks[fv.blockCount++] = FvBlock{count.value(), length.value()};
    uint64_t bytes = 0;
    // The product of two 32-bit values fits 64 bits, but the running total over several entries
    // may not.
    if (!CheckedMul(count.value(), length.value(), &bytes) || !CheckedAdd(total, bytes, &total)) {
      return MakeError(ErrorKind::kOverflow, "BlockMap", at, count.value());
    }
  }
  // 16 blocks of 0x1000 bytes, for example, need an FvLength of 0x10000.
  if (total != fv.length) {
    return MakeError(ErrorKind::kBadValue, "BlockMap (blocks in total)", kFvBlockMap, total, Expect::kEqual, fv.length);
  }
  return Error{};
}

Error ReadExtendedHeader(const ByteSpan& volume, FirmwareVolume& fv) {
  // Offset 0 means there is no extended header: this succeeds and leaves `hasName` as it was.
  if (fv.extHeaderOffset == 0) {
    return Error{};
  }
  // An extended header may not overlap the volume header and its block map.
  if (fv.extHeaderOffset < fv.headerLength) {
    return MakeError(ErrorKind::kBadValue, "ExtHeaderOffset", kFvExtHeaderOffset, fv.extHeaderOffset, Expect::kAtLeast,
                     fv.headerLength);
  }
  const auto name = ReadGuid(volume, fv.extHeaderOffset, "FvName");
  if (!name) {
    return name.error();
  }
  const auto size = volume.U32(fv.extHeaderOffset + 16, "ExtHeaderSize");
  if (!size) {
    return size.error();
  }
  if (size.value() < kFvExtHeaderSize) {
    return MakeError(ErrorKind::kBadValue, "ExtHeaderSize", fv.extHeaderOffset + 16, size.value(), Expect::kAtLeast,
                     kFvExtHeaderSize);
  }
  // Only the success of this call matters: it proves that the declared size lies inside the
  // volume.
  const auto whole = volume.Sub(fv.extHeaderOffset, size.value(), "ExtHeaderSize");
  if (!whole) {
    return whole.error();
  }
  // Set last, so a volume never carries a name from an extended header that failed a check.
  fv.hasName = true;
  fv.name = name.value();
  return Error{};
}

}  // namespace

// Null for a type not listed, as in FileTypeName, so a caller must test before printing;
// FileStateName returns a word instead.
const char* SectionTypeName(uint8_t type) {
  switch (type) {
    case kSectionCompression: return "COMPRESSION";
    case kSectionGuidDefined: return "GUID_DEFINED";
    case kSectionDisposable: return "DISPOSABLE";
    case kSectionPe32: return "PE32";
    case kSectionPic: return "PIC";
    case kSectionTe: return "TE";
    case kSectionDxeDepex: return "DXE_DEPEX";
    case kSectionVersion: return "VERSION";
    case kSectionUserInterface: return "USER_INTERFACE";
    case kSectionCompatibility16: return "COMPATIBILITY16";
    case kSectionFirmwareVolumeImage: return "FIRMWARE_VOLUME_IMAGE";
    case kSectionFreeformSubtypeGuid: return "FREEFORM_SUBTYPE_GUID";
    case kSectionRaw: return "RAW";
    case kSectionPeiDepex: return "PEI_DEPEX";
    case kSectionMmDepex: return "MM_DEPEX";
    default: return nullptr;
  }
}

const char* FileTypeName(uint8_t type) {
  switch (type) {
    case kFileTypeRaw: return "RAW";
    case kFileTypeFreeform: return "FREEFORM";
    case 0x03: return "SECURITY_CORE";
    case 0x04: return "PEI_CORE";
    case 0x05: return "DXE_CORE";
    case 0x06: return "PEIM";
    case kFileTypeDriver: return "DRIVER";
    case 0x08: return "COMBINED_PEIM_DRIVER";
    case 0x09: return "APPLICATION";
    case 0x0A: return "MM";
    case 0x0B: return "FIRMWARE_VOLUME_IMAGE";
    case 0x0C: return "COMBINED_MM_DXE";
    case 0x0D: return "MM_CORE";
    case 0x0E: return "MM_STANDALONE";
    case 0x0F: return "MM_CORE_STANDALONE";
    case kFileTypePad: return "PAD";
    default: return nullptr;
  }
}

const char* FileStateName(FileState state) {
  switch (state) {
    case FileState::kUnderConstruction: return "under construction";
    case FileState::kValid: return "valid";
    case FileState::kDeleted: return "deleted";
    case FileState::kHeaderInvalid: return "header invalid";
  }
  return "unknown";
}

// Checks run from the outside in: sizes before the checksum that reads by them, and the checksum
// before the fields it covers are kept. Bytes after FvLength are allowed and ignored.
Result<FirmwareVolume> OpenVolume(ByteSpan bytes) {
  FirmwareVolume fv;
  // Asks for the whole fixed header at once, so short input is reported as a short header and not
  // as one missing field.
  const auto fixed = bytes.Sub(0, kFvBlockMap, "volume header");
  if (!fixed) {
    return fixed.error();
  }
  const auto signature = bytes.U32(kFvSignatureOffset, "Signature");
  if (!signature) {
    return signature.error();
  }
  if (signature.value() != kFvSignature) {
    return MakeError(ErrorKind::kBadSignature, "Signature", kFvSignatureOffset, signature.value(), Expect::kEqual,
                     kFvSignature);
  }
  const auto revision = bytes.U8(kFvRevisionOffset, "Revision");
  if (!revision) {
    return revision.error();
  }
  if (revision.value() != kFvRevision) {
    return MakeError(ErrorKind::kUnsupported, "Revision", kFvRevisionOffset, revision.value(), Expect::kEqual,
                     kFvRevision);
  }
  const auto length = bytes.U64(kFvLength, "FvLength");
  if (!length) {
    return length.error();
  }
  const auto headerLength = bytes.U16(kFvHeaderLength, "HeaderLength");
  if (!headerLength) {
    return headerLength.error();
  }
  if (length.value() > bytes.size) {
    return MakeError(ErrorKind::kTruncated, "FvLength", kFvLength, length.value(), Expect::kAtMost, bytes.size);
  }
  // The fixed 0x38 bytes plus one 8-byte entry for the terminator make 0x40 the smallest header.
  if (headerLength.value() < kFvBlockMap + kFvBlockMapEntrySize) {
    return MakeError(ErrorKind::kBadValue, "HeaderLength", kFvHeaderLength, headerLength.value(), Expect::kAtLeast,
                     kFvBlockMap + kFvBlockMapEntrySize);
  }
  // The checksum loop reads two bytes a step, so an odd length would take in a byte beyond the
  // header.
  if ((headerLength.value() & 1) != 0) {
    return MakeError(ErrorKind::kMisaligned, "HeaderLength", kFvHeaderLength, headerLength.value(), Expect::kMultipleOf,
                     2);
  }
  if (headerLength.value() > length.value()) {
    return MakeError(ErrorKind::kBadValue, "HeaderLength", kFvHeaderLength, headerLength.value(), Expect::kAtMost,
                     length.value());
  }
  fv.length = length.value();
  fv.headerLength = headerLength.value();
  // Later reads go through this narrower span, so they are bounded by FvLength and not by the
  // input's size.
  const auto volume = bytes.Sub(0, fv.length, "FvLength");
  if (!volume) {
    return volume.error();
  }
  fv.bytes = volume.value();

  // The header's 16-bit words sum to zero (PI 1.8 Vol. 3, 3.2.1, "Checksum").
  uint16_t sum = 0;
  for (uint64_t at = 0; at < fv.headerLength; at += 2) {
    const auto word = fv.bytes.U16(at, "volume header");
    if (!word) {
      return word.error();
    }
    // The cast keeps the sum modulo 0x10000.
    sum = static_cast<uint16_t>(sum + word.value());
  }
  if (sum != 0) {
    const auto stored = fv.bytes.U16(kFvChecksum, "Checksum");
    if (!stored) {
      return stored.error();
    }
    // The value that would bring the sum to zero: stored 0x1234 with a sum of 0x0010 expects
    // 0x1224.
    return MakeError(ErrorKind::kBadChecksum, "Checksum", kFvChecksum, stored.value(), Expect::kEqual,
                     static_cast<uint16_t>(stored.value() - sum));
  }

  const auto fileSystem = ReadGuid(fv.bytes, kFvFileSystemGuid, "FileSystemGuid");
  if (!fileSystem) {
    return fileSystem.error();
  }
  fv.fileSystem = fileSystem.value();
  if (fv.fileSystem == kFfs3FileSystemGuid) {
    // ReadFileAt accepts large files only when this is set.
    fv.ffs3 = true;
  } else if (!(fv.fileSystem == kFfs2FileSystemGuid)) {
    return MakeError(ErrorKind::kUnsupported, "FileSystemGuid", kFvFileSystemGuid, fv.fileSystem.data1);
  }
  const auto attributes = fv.bytes.U32(kFvAttributes, "Attributes");
  if (!attributes) {
    return attributes.error();
  }
  const auto extHeaderOffset = fv.bytes.U16(kFvExtHeaderOffset, "ExtHeaderOffset");
  if (!extHeaderOffset) {
    return extHeaderOffset.error();
  }
  fv.attributes = attributes.value();
  fv.erasePolarity = (attributes.value() & kFvbErasePolarity) != 0;
  fv.extHeaderOffset = extHeaderOffset.value();
  fv.revision = revision.value();

  // Both helpers read fields of `fv` set above: the lengths, and for the second ExtHeaderOffset.
  // They cannot move up.
  Error error = ReadBlockMap(fv.bytes, fv);
  if (!error.ok()) {
    return error;
  }
  error = ReadExtendedHeader(fv.bytes, fv);
  if (!error.ok()) {
    return error;
  }
  // Rounding up may put the first file past the end of a volume that is hardly longer than its
  // header; NextFile tests for that.
  if (!CheckedAlignUp(fv.headerLength, kFfsFileAlignment, &fv.firstFileOffset)) {
    return MakeError(ErrorKind::kOverflow, "HeaderLength", kFvHeaderLength, fv.headerLength);
  }
  return fv;
}

namespace {

// One file header at `offset`; checks that do not depend on the file type.
Error ReadFileAt(const FirmwareVolume& volume, uint64_t offset, FfsFile& file) {
  // Reads the fixed fields, settles the size, proves the file lies inside the volume, and only
  // then sums bytes. `file` is left untouched if one of the first reads fails.
  const ByteSpan& bytes = volume.bytes;
  const auto name = ReadGuid(bytes, offset + kFfsName, "file Name");
  if (!name) {
    return name.error();
  }
  const auto fileChecksum = bytes.U8(offset + kFfsFileChecksum, "IntegrityCheck.File");
  if (!fileChecksum) {
    return fileChecksum.error();
  }
  const auto type = bytes.U8(offset + kFfsType, "file Type");
  if (!type) {
    return type.error();
  }
  const auto attributes = bytes.U8(offset + kFfsAttributes, "file Attributes");
  if (!attributes) {
    return attributes.error();
  }
  const auto size24 = bytes.U24(offset + kFfsSize, "file Size");
  if (!size24) {
    return size24.error();
  }
  const auto state = bytes.U8(offset + kFfsState, "file State");
  if (!state) {
    return state.error();
  }

  // NextFile is given the same object again and again, so fields such as `largeHeader` must not
  // survive from the previous file.
  file = FfsFile{};
  file.name = name.value();
  file.type = type.value();
  file.attributes = attributes.value();
  file.stateByte = state.value();
  file.state = ClassifyState(state.value(), volume.erasePolarity);
  // Only for a valid file: a deleted one may still have the mark bit set, but reports false.
  file.markedForUpdate = file.state == FileState::kValid &&
                         ((volume.erasePolarity ? ~state.value() : state.value()) & kFileMarkedForUpdate) != 0;
  file.offset = offset;
  file.erasedByte = volume.ErasedByte();
  file.headerSize = kFfsFileHeaderSize;
  file.size = size24.value();
  if ((attributes.value() & kFfsAttribLargeFile) != 0) {
    if (!volume.ffs3) {
      return MakeError(ErrorKind::kUnsupported, "file Attributes (large file outside FFS3)", offset + kFfsAttributes,
                       attributes.value());
    }
    const auto extended = bytes.U64(offset + kFfsExtendedSize, "ExtendedSize");
    if (!extended) {
      return extended.error();
    }
    file.largeHeader = true;
    file.headerSize = kFfsFileHeader2Size;
    // ExtendedSize replaces the 24-bit size entirely; the two are not compared.
    file.size = extended.value();
  }
  // Keeps `file.size - file.headerSize` below from wrapping, and makes the walk move forward, as a
  // size of 0 cannot pass.
  if (file.size < file.headerSize) {
    return MakeError(ErrorKind::kBadValue, file.largeHeader ? "ExtendedSize" : "file Size",
                     offset + (file.largeHeader ? kFfsExtendedSize : kFfsSize), file.size, Expect::kAtLeast,
                     file.headerSize);
  }
  uint64_t end = 0;
  // ExtendedSize has 64 bits, so a value near 2^64 would wrap the end round to a small offset and
  // pass the bounds test that follows.
  if (!CheckedAdd(offset, file.size, &end)) {
    return MakeError(ErrorKind::kOverflow, file.largeHeader ? "ExtendedSize" : "file Size",
                     offset + (file.largeHeader ? kFfsExtendedSize : kFfsSize), file.size, Expect::kAtMost,
                     volume.length - offset);
  }
  if (end > volume.length) {
    return MakeError(ErrorKind::kOutOfBounds, file.largeHeader ? "ExtendedSize" : "file Size",
                     offset + (file.largeHeader ? kFfsExtendedSize : kFfsSize), file.size, Expect::kAtMost,
                     volume.length - offset);
  }
  const auto header = bytes.Sub(offset, file.headerSize, "file header");
  if (!header) {
    return header.error();
  }
  const auto data = bytes.Sub(offset + file.headerSize, file.size - file.headerSize, "file data");
  if (!data) {
    return data.error();
  }
  file.data = data.value();

  // Header checksum: the header sums to 0 with State and IntegrityCheck.File
  // taken as 0 (PI 1.8 Vol. 3, 2.2.3, "IntegrityCheck").
  if (file.state == FileState::kValid || file.state == FileState::kDeleted) {
    // Taking both bytes out of the sum counts them as 0, so State can change without a new header
    // checksum.
    const uint8_t sum = static_cast<uint8_t>(Sum8(header.value()) - state.value() - fileChecksum.value());
    if (sum != 0) {
      const auto stored = bytes.U8(offset + kFfsHeaderChecksum, "IntegrityCheck.Header");
      if (!stored) {
        return stored.error();
      }
      // The expected byte is the stored one less the excess: stored 0x50 with a sum of 0x03
      // expects 0x4D.
      return MakeError(ErrorKind::kBadChecksum, "IntegrityCheck.Header", offset + kFfsHeaderChecksum, stored.value(),
                       Expect::kEqual, static_cast<uint8_t>(stored.value() - sum));
    }
  }
  if (file.state == FileState::kValid) {
    if ((attributes.value() & kFfsAttribChecksum) != 0) {
      // Data that sums to 0x30 needs a stored byte of 0xD0, as 0x30 + 0xD0 is 0 modulo 256.
      const uint8_t sum = static_cast<uint8_t>(Sum8(file.data) + fileChecksum.value());
      if (sum != 0) {
        return MakeError(ErrorKind::kBadChecksum, "IntegrityCheck.File", offset + kFfsFileChecksum, fileChecksum.value(),
                         Expect::kEqual, static_cast<uint8_t>(fileChecksum.value() - sum));
      }
    } else if (fileChecksum.value() != kFfsFixedChecksum) {
      // Without the checksum attribute the byte must hold a fixed value, and the data is not
      // summed at all.
      return MakeError(ErrorKind::kBadChecksum, "IntegrityCheck.File (no FFS_ATTRIB_CHECKSUM)",
                       offset + kFfsFileChecksum, fileChecksum.value(), Expect::kEqual, kFfsFixedChecksum);
    }
  }
  return Error{};
}

}  // namespace

Result<bool> NextFile(const FirmwareVolume& volume, FileWalk& walk, FfsFile& file) {
  // A `next` of 0 means a new walk; no file can start at 0, where the volume header lies.
  uint64_t offset = walk.next == 0 ? volume.firstFileOffset : walk.next;
  while (!walk.done) {
    // Free space: the rest of the volume, or a header of erased bytes, ends the list.
    if (offset >= volume.length || volume.length - offset < kFfsFileHeaderSize) {
      // Aligning the end of the last file can carry `offset` past the volume, so it is clamped and
      // the tail is then empty.
      const auto tail = volume.bytes.From(offset < volume.length ? offset : volume.length, "free space");
      if (!tail) {
        return tail.error();
      }
      // Fewer bytes than a header are left: erased ones are free space, others a cut-off file.
      if (!AllBytesAre(tail.value(), volume.ErasedByte())) {
        return MakeError(ErrorKind::kTruncated, "file header", offset, tail.value().size);
      }
      walk.done = true;
      break;
    }
    const auto header = volume.bytes.Sub(offset, kFfsFileHeaderSize, "file header");
    if (!header) {
      return header.error();
    }
    // Only one header's worth of bytes is compared; the free space behind it is not read.
    if (AllBytesAre(header.value(), volume.ErasedByte())) {
      walk.done = true;
      break;
    }
    Error error = ReadFileAt(volume, offset, file);
    if (!error.ok()) {
      return error;
    }
    uint64_t next = 0;
    // The addition cannot wrap, as ReadFileAt has checked the same sum; only rounding up can
    // overflow.
    if (!CheckedAlignUp(offset + file.size, kFfsFileAlignment, &next)) {
      return MakeError(ErrorKind::kOverflow, "file Size", offset + kFfsSize, file.size);
    }
    // Moved only past a file that was read without error, so another call after a failure meets
    // the same file again.
    walk.next = next;
    // Pad files are checked like the others but not returned. Deleted and unfinished files are
    // returned, so callers must look at `state`.
    if (file.type != kFileTypePad) {
      return true;
    }
    offset = next;
  }
  // Leaves the walk at the offset where the files ended; `done` makes further calls return false.
  walk.next = offset;
  return false;
}

// Returns the first valid file of that name without the update mark. A marked one is kept as a
// fallback and returned only when the walk has reached its end, so a malformed file further on
// gives an error even if a marked match was found.
Result<FfsFile> FindFile(const FirmwareVolume& volume, const FormatGuid& name) {
  FileWalk walk;
  FfsFile file;
  FfsFile marked;
  bool haveMarked = false;
  for (;;) {
    const auto more = NextFile(volume, walk, file);
    if (!more) {
      return more.error();
    }
    if (!more.value()) {
      if (haveMarked) {
        return marked;
      }
      return MakeError(ErrorKind::kNotFound, "file Name", 0, name.data1);
    }
    if (file.state != FileState::kValid || !(file.name == name)) {
      continue;
    }
    if (!file.markedForUpdate) {
      return file;
    }
    // Of several marked copies the first in the volume is kept.
    if (!haveMarked) {
      marked = file;
      haveMarked = true;
    }
  }
}

bool IsCurrentFile(const FirmwareVolume& volume, const FfsFile& file) {
  if (file.state != FileState::kValid) {
    return false;
  }
  if (!file.markedForUpdate) {
    return true;
  }
  // Asks which copy FindFile would choose and compares offsets, as the names are equal. This walks
  // the volume from its start again; an error on the way counts as not current.
  Result<FfsFile> found = FindFile(volume, file.name);
  return found.ok() && found.value().offset == file.offset;
}

Result<bool> NextSection(const SectionArea& area, SectionWalk& walk, FfsSection& section) {
  const ByteSpan& bytes = area.bytes;
  uint64_t offset = 0;
  // Alignment counts from the start of the area, not of the volume: after a section ending at
  // 0x15, the next starts at 0x18 with 4-byte alignment.
  if (!CheckedAlignUp(walk.next, kFfsSectionAlignment, &offset)) {
    return MakeError(ErrorKind::kOverflow, "section offset", bytes.origin, walk.next);
  }
  // Fewer than 4 bytes cannot hold a section header. They end the walk without an error, whatever
  // they contain.
  if (offset >= bytes.size || bytes.size - offset < 4) {
    walk.next = bytes.size;
    return false;
  }
  const auto size24 = bytes.U24(offset, "section Size");
  if (!size24) {
    return size24.error();
  }
  const auto type = bytes.U8(offset + 3, "section Type");
  if (!type) {
    return type.error();
  }
  section = FfsSection{};
  section.type = type.value();
  // Counted from the span's origin, for messages, while `offset` and `walk.next` stay relative to
  // the area.
  section.offset = bytes.origin + offset;
  section.headerSize = 4;
  section.size = size24.value();
  if (size24.value() == kSectionExtendedSizeMarker) {
    const auto extended = bytes.U32(offset + 4, "section ExtendedSize");
    if (!extended) {
      return extended.error();
    }
    section.headerSize = 8;
    section.size = extended.value();
  }
  // A size of 0 would leave `walk.next` in place and repeat the section for ever, and the data
  // length below would wrap. A size equal to the header is allowed and gives empty data.
  if (section.size < section.headerSize) {
    return MakeError(ErrorKind::kBadValue, section.headerSize == 8 ? "section ExtendedSize" : "section Size",
                     section.offset + (section.headerSize == 8 ? 4 : 0), section.size, Expect::kAtLeast,
                     section.headerSize);
  }
  // Compared with what is left instead of adding to `offset`, so nothing can overflow.
  if (section.size > bytes.size - offset) {
    return MakeError(ErrorKind::kOutOfBounds, section.headerSize == 8 ? "section ExtendedSize" : "section Size",
                     section.offset + (section.headerSize == 8 ? 4 : 0), section.size, Expect::kAtMost,
                     bytes.size - offset);
  }
  const auto data = bytes.Sub(offset + section.headerSize, section.size - section.headerSize, "section data");
  if (!data) {
    return data.error();
  }
  section.data = data.value();
  // The end is stored unaligned; the next call rounds it up.
  walk.next = offset + section.size;
  return true;
}

// Opens one level of nesting: contents stored as they are come back as an area, while compressed
// contents or ones that need processing are reported as unsupported.
Result<SectionArea> EncapsulatedSections(const FfsSection& section) {
  if (section.type == kSectionCompression) {
    const auto compression = section.data.U8(kCompressionTypeOffset, "CompressionType");
    if (!compression) {
      return compression.error();
    }
    if (compression.value() != kNotCompressed) {
      return MakeError(ErrorKind::kUnsupported, "CompressionType", section.data.origin + kCompressionTypeOffset,
                       compression.value());
    }
    const auto body = section.data.From(kCompressionHeaderSize, "compression section");
    if (!body) {
      return body.error();
    }
    return SectionArea{body.value()};
  }
  if (section.type == kSectionGuidDefined) {
    const auto dataOffset = section.data.U16(kGuidedDataOffset, "DataOffset");
    if (!dataOffset) {
      return dataOffset.error();
    }
    const auto attributes = section.data.U16(kGuidedAttributes, "GUID-defined Attributes");
    if (!attributes) {
      return attributes.error();
    }
    // DataOffset counts from the start of the section header; it is checked
    // whether or not the contents need processing.
    const uint64_t lowest = section.headerSize + kGuidedHeaderSize;
    if (dataOffset.value() < lowest) {
      return MakeError(ErrorKind::kBadValue, "DataOffset", section.data.origin + kGuidedDataOffset, dataOffset.value(),
                       Expect::kAtLeast, lowest);
    }
    if (dataOffset.value() > section.size) {
      return MakeError(ErrorKind::kOutOfBounds, "DataOffset", section.data.origin + kGuidedDataOffset, dataOffset.value(),
                       Expect::kAtMost, section.size);
    }
    if ((attributes.value() & kGuidedProcessingRequired) != 0) {
      return MakeError(ErrorKind::kUnsupported, "GUID-defined Attributes", section.data.origin + kGuidedAttributes,
                       attributes.value());
    }
    // `section.data` starts after the common header, which DataOffset includes: with a 4-byte
    // header, the lowest DataOffset of 24 becomes 20 here.
    const auto body = section.data.From(dataOffset.value() - section.headerSize, "GUID-defined section");
    if (!body) {
      return body.error();
    }
    return SectionArea{body.value()};
  }
  return MakeError(ErrorKind::kUnsupported, "section Type (not an encapsulation)", section.offset + 3, section.type);
}

namespace {

// Counts down the instances of `type` still to pass.
class SectionFinder final : public WalkVisitor {
 public:
  SectionFinder(uint8_t type, uint64_t instance) : type_(type), remaining_(instance) {}
  // Returning false stops the walk, true goes on. Depth is ignored, so matches at different levels
  // share one count, in the order of the walk.
  bool OnSection(const FfsSection& section, unsigned /*depth*/) override {
    if (section.type != type_) {
      return true;
    }
    // Instances count from 0: for instance 2, two matches are passed and the third is kept.
    if (remaining_ == 0) {
      found_ = section;
      return false;
    }
    --remaining_;
    return true;
  }
  // Holds a section only after the walk was stopped by a match; before that it is a default one.
  const FfsSection& Found() const { return found_; }

 private:
  uint8_t type_;
  uint64_t remaining_;
  FfsSection found_;
};

}  // namespace

Result<FfsSection> FindSection(const FfsFile& file, uint8_t type, uint64_t instance) {
  SectionFinder finder(type, instance);
  const auto finished = WalkSections(file, finder);
  if (!finished) {
    return finished.error();
  }
  // True means the walk ran to its end without being stopped, so fewer than `instance` + 1
  // sections matched. An error met before the match has already been returned above.
  if (finished.value()) {
    return MakeError(ErrorKind::kNotFound, "section instance", file.offset, instance);
  }
  return finder.Found();
}

}  // namespace qv::formats
