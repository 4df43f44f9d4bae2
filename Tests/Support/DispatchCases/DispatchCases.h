// Driver files and dependency expressions for the dispatch tests of both
// machines: the malformed-expression classes, and volumes of driver files
// written where a scenario can name them.
#pragma once

#include <Formats/Depex.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::emu::dispatch_cases {

namespace fv = formats;

// The shipped driver file's name (Boards/CMakeLists.txt) and the test producer's.
inline constexpr fv::FormatGuid kModuleFile{
    0x6F3B2D81, 0x5C4E, 0x4A97, {0xB0, 0xD2, 0x7E, 0x19, 0xA4, 0xC8, 0x5F, 0x36}};
inline constexpr fv::FormatGuid kProducerFile{
    0x3E91C4A7, 0x0B52, 0x4F6D, {0x8A, 0x13, 0x5C, 0x27, 0xE0, 0x9B, 0x46, 0xD1}};
inline constexpr const char* kAcpiTableProtocol = "FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C";
inline constexpr const char* kConfigDatabaseProtocol = "E03E0D46-5263-4845-B0A4-58D57B3177E2";
// What the shipped driver file's expression requires.
inline const std::string kModuleDepex =
    std::string("PUSH ") + kAcpiTableProtocol + " PUSH " + kConfigDatabaseProtocol + " AND END";

struct MalformedDepex {
  const char* name;
  std::vector<uint8_t> bytes;
  fv::DepexFault fault;
};
// One expression for each way an expression can be malformed.
std::vector<MalformedDepex> MalformedDepexCases();

struct DriverFile {
  fv::FormatGuid name;
  std::optional<std::vector<uint8_t>> depex;  // none: no dependency section
  std::vector<uint8_t> image;                 // the PE32 section
  std::string ui;
  unsigned depexSections = 1;  // sections holding `depex`, one after the other
};
// A volume of DRIVER files, in the order given.
std::vector<uint8_t> DriverVolume(const std::vector<DriverFile>& drivers);
// An expression from its text (inspect's form).
std::vector<uint8_t> Depex(const std::string& text);

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
std::filesystem::path WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace qv::emu::dispatch_cases
