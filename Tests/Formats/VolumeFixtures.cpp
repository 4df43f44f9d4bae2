#include "VolumeFixtures.h"

#include <algorithm>

namespace qv::emu::testing {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

volume::SectionRecipe Raw(const std::string& text) { return volume::SectionRecipe{formats::kSectionRaw, Bytes(text)}; }

volume::VolumeRecipe TwoBoardRecipe() {
  volume::VolumeRecipe recipe;
  volume::FileRecipe board14;
  board14.name = kBoard14File;
  board14.sections = {Raw("alpha"),
                      volume::SectionRecipe{formats::kSectionUserInterface, volume::UserInterfaceBody("Tables")},
                      Raw("beta"), Raw("gamma")};
  volume::FileRecipe board15;
  board15.name = kBoard15File;
  board15.sections = {Raw("delta")};
  recipe.files = {board14, board15};
  return recipe;
}

uint16_t Get16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
uint32_t Get24(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (uint32_t{bytes[at + 2]} << 16);
}
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
void Put24(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 3; ++i) {
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}
void Put64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void ResealVolumeHeader(std::vector<uint8_t>& volume) {
  Put16(volume, 0x32, 0);
  uint16_t sum = 0;
  const size_t length = std::min<size_t>(Get16(volume, 0x30), volume.size());
  for (size_t at = 0; at + 1 < length; at += 2) {
    sum = static_cast<uint16_t>(sum + Get16(volume, at));
  }
  Put16(volume, 0x32, static_cast<uint16_t>(0x10000 - sum));
}

void ResealFile(std::vector<uint8_t>& volume, size_t offset) {
  const size_t size = Get24(volume, offset + 20);
  uint8_t sum = 0;
  for (size_t i = 0; i < 24; ++i) {
    if (i != 16 && i != 17 && i != 23) {
      sum = static_cast<uint8_t>(sum + volume[offset + i]);
    }
  }
  volume[offset + 16] = static_cast<uint8_t>(0x100 - sum);
  if ((volume[offset + 19] & formats::kFfsAttribChecksum) != 0) {
    uint8_t data = 0;
    for (size_t i = 24; i < size && offset + i < volume.size(); ++i) {
      data = static_cast<uint8_t>(data + volume[offset + i]);
    }
    volume[offset + 17] = static_cast<uint8_t>(0x100 - data);
  }
}

formats::ByteSpan Span(const std::vector<uint8_t>& bytes) { return formats::MakeSpan(bytes.data(), bytes.size()); }

std::string Describe(const formats::Error& error) {
  char text[200];
  formats::FormatError(error, text, sizeof text);
  return text;
}

std::string Text(const formats::ByteSpan& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data), bytes.size);
}

std::vector<uint8_t> CompressionBody(uint8_t compressionType, const std::vector<volume::SectionRecipe>& children) {
  std::vector<uint8_t> stream;
  for (const volume::SectionRecipe& child : children) {
    stream.resize((stream.size() + 3) & ~size_t{3}, 0);
    std::vector<uint8_t> encoded = volume::EncodeSection(child);
    stream.insert(stream.end(), encoded.begin(), encoded.end());
  }
  std::vector<uint8_t> body(5, 0);
  Put32(body, 0, static_cast<uint32_t>(stream.size()));
  body[4] = compressionType;
  body.insert(body.end(), stream.begin(), stream.end());
  return body;
}

std::vector<uint8_t> GuidDefinedBody(uint16_t attributes, const std::vector<volume::SectionRecipe>& children) {
  // SectionDefinitionGuid, DataOffset (from the section start: 4 + 20), Attributes.
  std::vector<uint8_t> body(20, 0x3C);
  Put16(body, 16, 24);
  Put16(body, 18, attributes);
  for (const volume::SectionRecipe& child : children) {
    std::vector<uint8_t> encoded = volume::EncodeSection(child);
    body.insert(body.end(), encoded.begin(), encoded.end());
    body.resize((body.size() + 3) & ~size_t{3}, 0);
  }
  return body;
}

}  // namespace qv::emu::testing
