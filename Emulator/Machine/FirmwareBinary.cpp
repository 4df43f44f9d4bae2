/*
 * Reads the firmware file and accepts it after checking its header against the base it will be
 * loaded at.
 */
#include <Machine/FirmwareBinary.h>

#include <Errors/InputError.h>
#include <Scenario/Scenario.h>
#include <Scenario/UserArtefacts.h>

#include <cstring>

namespace qv::emu {

namespace {

constexpr size_t kHeaderOffset = 32;  // after the multiboot header's eight fields
constexpr char kMagic[8] = {'Q', 'V', 'F', 'W', '6', '4', '\0', '\0'};

}  // namespace

FirmwareBinary LoadFirmwareBinary(const std::filesystem::path& path, uint64_t base) {
  FirmwareBinary f;
  f.bytes = ReadRunInput(path, InputKind::kFirmwareBinary);
  f.base = base;
  // The size test comes first: 64 bytes cover the magic at 32 and the three 8-byte fields at 40,
  // 48 and 56, so the copies below stay in bounds.
  if (f.bytes.size() < kHeaderOffset + 32 || std::memcmp(f.bytes.data() + kHeaderOffset, kMagic, 8) != 0) {
    throw InputError(path.string() + ": not the firmware binary (no QVFW64 header at offset 32)");
  }
  std::memcpy(&f.entry, f.bytes.data() + kHeaderOffset + 8, 8);
  std::memcpy(&f.end, f.bytes.data() + kHeaderOffset + 16, 8);
  std::memcpy(&f.arenas, f.bytes.data() + kHeaderOffset + 24, 8);
  // The entry must fall within the file's bytes; the end may equal their end, when no memory
  // follows them.
  if (f.entry < base || f.entry >= base + f.bytes.size() || f.end < base + f.bytes.size()) {
    throw InputError(path.string() + ": firmware header's entry or end lies outside the binary");
  }
  if (f.arenas < base + f.bytes.size() || f.arenas > f.end || f.arenas % 4096 != 0) {
    throw InputError(path.string() + ": firmware header's arena start lies outside its memory");
  }
  return f;
}

}  // namespace qv::emu
