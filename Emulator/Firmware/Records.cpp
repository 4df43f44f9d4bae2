/*
 * Wraps the raw bytes of an installed ACPI table and reads its header fields by offset, with
 * shortened text or 0 where the bytes run out.
 */
#include <Firmware/Records.h>

#include <cstring>
#include <numeric>

namespace qv::emu {

namespace {

std::string Text(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  std::string text;
  for (size_t i = offset; i < offset + size && i < bytes.size(); ++i) {
    char c = static_cast<char>(bytes[i]);
    text += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return text;
}

}  // namespace

InstalledTable MakeInstalledTable(uint64_t key, std::vector<uint8_t> bytes, uint64_t caller) {
  InstalledTable t;
  t.key = key;
  // The sum is cut to 8 bits at each step, so 0xFF + 0x01 counts as 0. It has to run before
  // `bytes` is moved from.
  t.checksumOk = std::accumulate(bytes.begin(), bytes.end(), uint8_t{0},
                                 [](uint8_t sum, uint8_t b) { return static_cast<uint8_t>(sum + b); }) == 0;
  t.bytes = std::move(bytes);
  t.caller = caller;
  return t;
}

std::string InstalledTable::Signature() const { return Text(bytes, 0, 4); }
std::string InstalledTable::OemId() const { return Text(bytes, 10, 6); }
std::string InstalledTable::OemTableId() const { return Text(bytes, 16, 8); }
uint32_t InstalledTable::Length() const {
  // The length the table claims for itself, which may differ from bytes.size().
  uint32_t length = 0;
  if (bytes.size() >= 8) {
    std::memcpy(&length, bytes.data() + 4, 4);
  }
  return length;
}
uint8_t InstalledTable::Checksum() const { return bytes.size() > 9 ? bytes[9] : 0; }

}  // namespace qv::emu
