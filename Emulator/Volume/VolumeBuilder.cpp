/*
 * Encodes a recipe from the inside out: bodies become sections, sections become a file, and files
 * are placed behind space reserved for the volume header. That header is filled in last, because
 * its length, block count and checksum depend on the finished size. Numbers are written byte by
 * byte in little-endian order, whatever the host's order. The functions share no state and throw
 * VolumeError for what they cannot encode.
 */
#include <Volume/VolumeBuilder.h>

#include <fmt/format.h>

namespace qv::emu::volume {

namespace fv = formats;

namespace {

// EFI_FVB2_* capabilities and status of a readable, writable, memory-mapped
// volume with 16-byte alignment (PI 1.8 Vol. 3, 3.2.1.1), erase polarity aside.
constexpr uint32_t kVolumeAttributes = 0x0004F6FF;
constexpr uint64_t kVolumeHeaderLength = fv::kFvHeaderFixedSize + 2 * 8;  // one block-map entry and the terminator
constexpr uint8_t kStateWritten = fv::kFileHeaderConstruction | fv::kFileHeaderValid | fv::kFileDataValid;

// Like the other Put functions, this overwrites bytes already in the vector and does not grow it,
// so the caller must have sized it first.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}
// The top byte of the value is dropped, so callers choose a larger header before a size outgrows
// 24 bits.
void Put24(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 3; ++i) {
    out[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}
void Put64(std::vector<uint8_t>& out, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    out[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}
void PutGuid(std::vector<uint8_t>& out, size_t at, const fv::FormatGuid& guid) {
  Put32(out, at, guid.data1);
  Put16(out, at + 4, guid.data2);
  Put16(out, at + 6, guid.data3);
  for (int i = 0; i < 8; ++i) {
    out[at + 8 + i] = guid.data4[i];
  }
}

uint8_t Sum8(const uint8_t* bytes, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) {
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  return sum;
}

// Rounds up to a multiple: 0x49 with alignment 8 gives 0x50, while 0x48 stays. The alignment must
// not be 0.
size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

std::vector<uint8_t> EncodeSection(const SectionRecipe& section) {
  const uint64_t small = 4 + uint64_t{section.body.size()};
  // A size equal to the marker needs the extended header too, because that value in the 24-bit
  // field announces it. With the marker at 0xFFFFFF, a body of 0xFFFFFA bytes still takes the
  // short header and one of 0xFFFFFB does not.
  const bool extended = small >= fv::kSectionExtendedSizeMarker;
  const uint64_t headerSize = extended ? 8 : 4;
  const uint64_t size = headerSize + section.body.size();
  if (size > UINT32_MAX) {
    throw VolumeError(fmt::format("section of {} bytes is too large (at most 4 GiB)", section.body.size()));
  }
  std::vector<uint8_t> out(headerSize);
  Put24(out, 0, extended ? fv::kSectionExtendedSizeMarker : static_cast<uint32_t>(size));
  out[3] = section.type;
  if (extended) {
    Put32(out, 4, static_cast<uint32_t>(size));
  }
  out.insert(out.end(), section.body.begin(), section.body.end());
  return out;
}

std::vector<uint8_t> EncodeFile(const FileRecipe& file, bool ffs3, bool erasePolarity) {
  std::vector<uint8_t> data;
  for (const SectionRecipe& section : file.sections) {
    // Padding goes before a section, so the file ends with the last byte of its last section. Both
    // file header sizes are multiples of 4, which keeps these offsets aligned within the file as
    // well.
    data.resize(AlignUp(data.size(), fv::kFfsSectionAlignment), 0x00);
    std::vector<uint8_t> encoded = EncodeSection(section);
    data.insert(data.end(), encoded.begin(), encoded.end());
  }

  const bool large = fv::kFfsFileHeaderSize + data.size() > fv::kFfsMaxSmallFileSize;
  if (large && !ffs3) {
    throw VolumeError(fmt::format("file {:08X}... of {} bytes needs a large-file header: use an FFS3 volume",
                                  file.name.data1, data.size()));
  }
  const size_t headerSize = large ? fv::kFfsFileHeader2Size : fv::kFfsFileHeaderSize;
  const uint64_t size = headerSize + data.size();

  std::vector<uint8_t> out(headerSize, 0x00);
  PutGuid(out, 0, file.name);
  out[18] = file.type;
  out[19] =
      static_cast<uint8_t>((file.dataChecksum ? fv::kFfsAttribChecksum : 0) | (large ? fv::kFfsAttribLargeFile : 0));
  if (large) {
    Put64(out, 24, size);  // Size[] stays 0 (PI 1.8 Vol. 3, 2.2.3.1)
  } else {
    Put24(out, 20, static_cast<uint32_t>(size));
  }
  // Header checksum with State and IntegrityCheck.File as 0 (PI 1.8 Vol. 3, 2.2.3).
  out[16] = static_cast<uint8_t>(0x100 - Sum8(out.data(), out.size()));
  // Covers the padding between sections too. Data summing to 0x30 gets 0xD0, which brings the
  // total to 0 modulo 256.
  out[17] = file.dataChecksum ? static_cast<uint8_t>(0x100 - Sum8(data.data(), data.size())) : fv::kFfsFixedChecksum;
  // Set after the header checksum, which counts this byte as 0. With erase polarity 1 a set state
  // bit is stored as 0, so the PI bits 0x01, 0x02 and 0x04 give 0xF8 instead of 0x07.
  out[23] = erasePolarity ? static_cast<uint8_t>(~kStateWritten) : kStateWritten;
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<uint8_t> BuildVolume(const VolumeRecipe& recipe) {
  // A power of two shares no bit with its predecessor: 0x1000 & 0xFFF is 0. The lower bound also
  // rules out 0, which would pass that test and then be a divisor below.
  if (recipe.blockSize < 0x100 || (recipe.blockSize & (recipe.blockSize - 1)) != 0) {
    throw VolumeError(fmt::format("block size {:#x} is not a power of two of at least 0x100", recipe.blockSize));
  }
  const uint8_t erased = recipe.erasePolarity ? 0xFF : 0x00;
  std::vector<uint8_t> out(kVolumeHeaderLength, 0x00);
  for (const FileRecipe& file : recipe.files) {
    out.resize(AlignUp(out.size(), fv::kFfsFileAlignment), erased);
    // A prebuilt file keeps its own state byte and checksums, so it must already suit the volume's
    // erase polarity.
    std::vector<uint8_t> encoded =
        file.prebuilt.empty() ? EncodeFile(file, recipe.ffs3, recipe.erasePolarity) : file.prebuilt;
    out.insert(out.end(), encoded.begin(), encoded.end());
  }
  // Contents of 0x1234 bytes with blocks of 0x1000 take 2 blocks, and the volume is filled up to
  // 0x2000 bytes.
  const uint64_t blocks = AlignUp(out.size(), recipe.blockSize) / recipe.blockSize;
  if (blocks > UINT32_MAX) {
    throw VolumeError("volume has more blocks than the block map can count");
  }
  out.resize(blocks * recipe.blockSize, erased);

  PutGuid(out, 0x10, recipe.ffs3 ? fv::kFfs3FileSystemGuid : fv::kFfs2FileSystemGuid);
  Put64(out, 0x20, out.size());
  Put32(out, 0x28, fv::kFvSignature);
  Put32(out, 0x2C, kVolumeAttributes | (recipe.erasePolarity ? fv::kFvbErasePolarity : 0));
  Put16(out, 0x30, static_cast<uint16_t>(kVolumeHeaderLength));
  out[0x37] = fv::kFvRevision;
  Put32(out, 0x38, static_cast<uint32_t>(blocks));
  Put32(out, 0x3C, recipe.blockSize);
  // 0x40: the {0, 0} terminator, already zero.
  uint16_t sum = 0;
  // The checksum field at 0x32 is still 0 here. Storing the negated sum makes the header's 16-bit
  // words add up to 0, so every other header field must be written before this loop.
  for (size_t at = 0; at < kVolumeHeaderLength; at += 2) {
    sum = static_cast<uint16_t>(sum + (out[at] | (out[at + 1] << 8)));
  }
  Put16(out, 0x32, static_cast<uint16_t>(0x10000 - sum));
  return out;
}

std::vector<uint8_t> UserInterfaceBody(const std::string& text) {
  std::vector<uint8_t> body;
  for (unsigned char c : text) {
    // The unsigned loop variable makes bytes from 0x80 up compare as large values and be refused.
    if (c == 0 || c > 0x7F) {
      throw VolumeError("user-interface names are ASCII without NUL characters");
    }
    body.push_back(c);  // the high byte of each UCS-2 unit is 0 for ASCII
    body.push_back(0);
  }
  body.push_back(0);
  body.push_back(0);
  return body;
}

}  // namespace qv::emu::volume
