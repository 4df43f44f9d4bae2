// Small volumes for the reader tests, built by the volume writer, and the
// helpers that keep checksums right after a test changes a field on purpose.
#pragma once

#include <Formats/FirmwareVolume.h>
#include <Volume/VolumeBuilder.h>

#include "ResultOf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::emu::testing {

inline constexpr formats::FormatGuid kBoard14File{
    0x0A6A8929, 0xE21C, 0x4293, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2D}};
inline constexpr formats::FormatGuid kBoard15File{
    0x0A6A8928, 0xE21B, 0x4292, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2C}};
inline constexpr formats::FormatGuid kOtherFile{
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

std::vector<uint8_t> Bytes(const std::string& text);
volume::SectionRecipe Raw(const std::string& text);

// Board 14's file: RAW "alpha", UI "Tables", RAW "beta", RAW "gamma"; then
// board 15's: RAW "delta".
volume::VolumeRecipe TwoBoardRecipe();

uint16_t Get16(const std::vector<uint8_t>& bytes, size_t at);
uint32_t Get24(const std::vector<uint8_t>& bytes, size_t at);
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
void Put24(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
void Put64(std::vector<uint8_t>& bytes, size_t at, uint64_t value);

// Recomputes the volume header checksum (PI 1.8 Vol. 3, 3.2.1).
void ResealVolumeHeader(std::vector<uint8_t>& volume);
// Recomputes the header checksum, and the data checksum when the file
// has FFS_ATTRIB_CHECKSUM, of the (small-header) file at `offset`.
void ResealFile(std::vector<uint8_t>& volume, size_t offset);

// Encapsulation bodies around `children`: a compression section of the
// given compression type (0: not compressed), and a GUID-defined section
// with the given Attributes and DataOffset 24 (just after its header).
std::vector<uint8_t> CompressionBody(uint8_t compressionType, const std::vector<volume::SectionRecipe>& children);
std::vector<uint8_t> GuidDefinedBody(uint16_t attributes, const std::vector<volume::SectionRecipe>& children);

formats::ByteSpan Span(const std::vector<uint8_t>& bytes);
std::string Describe(const formats::Error& error);
std::string Text(const formats::ByteSpan& bytes);

}  // namespace qv::emu::testing
