// The one way the tools read an input file: a regular file (not a device, a
// FIFO or a directory), no larger than its kind allows, read whole. A file
// that fails any of these is bad input, named with the limit it broke.
//
//   std::vector<uint8_t> bytes = ReadInputFile(path, InputKind::kVolume);
#pragma once

#include <Errors/InputError.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::emu {

enum class InputKind : uint8_t {
  kScenario,        // TOML text
  kImage,           // a PE32+ driver image
  kVolume,          // a firmware volume
  kFfsFile,         // one encoded firmware file (mkfv --ffs)
  kSectionBody,     // the contents of one section (mkfv --raw, --section)
  kDebugFile,       // the image linked with DWARF
  kFirmwareBinary,  // Firmware.bin
  kRunOutput,       // what a program this one started wrote (QEMU's debug console)
};

struct InputKindInfo {
  const char* name;  // "volume", as in "volume file not found"
  uint64_t maxBytes;
};
const InputKindInfo& InputKindOf(InputKind kind);

// Why a file could not be read: "PATH: REASON" as an InputError, with the
// reason apart, for a message that quotes the path in a form of its own.
class InputFileError : public InputError {
 public:
  InputFileError(const std::filesystem::path& path, const std::string& reason, bool notFound = false)
      : InputError(path.string() + ": " + reason), reason_(reason), notFound_(notFound) {}
  const std::string& Reason() const { return reason_; }
  bool NotFound() const { return notFound_; }  // there is no such file

 private:
  std::string reason_;
  bool notFound_;
};

// Throws InputFileError when the file is missing, unreadable, not a
// regular file or larger than the kind's limit.
std::vector<uint8_t> ReadInputFile(const std::filesystem::path& path, InputKind kind);
std::string ReadInputText(const std::filesystem::path& path, InputKind kind);

// "64 MiB", "1 KiB", "100 bytes": a limit as messages state it.
std::string SizeText(uint64_t bytes);

}  // namespace qv::emu
