/*
 * Translates status values to names and back through one constant table, kStatuses, which both
 * functions scan from the front. The values and the names in it are each unique, so a listed
 * status survives the trip in both directions. The directions differ on a miss: StatusName falls
 * back to hexadecimal text, while StatusFromName returns nullopt and does not parse that text
 * back.
 */
#include <Firmware/Status.h>

#include <Cpu/Cpu.h>

#include <array>

namespace qv::emu {

namespace {

struct NamedStatus {
  uint64_t value;
  std::string_view name;
};

// The error bit is part of the key: 1 is EFI_WARN_UNKNOWN_GLYPH, but kErrorBit | 1 is
// EFI_LOAD_ERROR. Error codes 29, 30 and 34 have no entry, so they print as hexadecimal. The last
// value is spelled out because it sets a second high bit besides kErrorBit.
constexpr std::array kStatuses = {
    NamedStatus{0, "EFI_SUCCESS"},
    NamedStatus{1, "EFI_WARN_UNKNOWN_GLYPH"},
    NamedStatus{2, "EFI_WARN_DELETE_FAILURE"},
    NamedStatus{3, "EFI_WARN_WRITE_FAILURE"},
    NamedStatus{4, "EFI_WARN_BUFFER_TOO_SMALL"},
    NamedStatus{5, "EFI_WARN_STALE_DATA"},
    NamedStatus{6, "EFI_WARN_FILE_SYSTEM"},
    NamedStatus{7, "EFI_WARN_RESET_REQUIRED"},
    NamedStatus{kErrorBit | 1, "EFI_LOAD_ERROR"},
    NamedStatus{kErrorBit | 2, "EFI_INVALID_PARAMETER"},
    NamedStatus{kErrorBit | 3, "EFI_UNSUPPORTED"},
    NamedStatus{kErrorBit | 4, "EFI_BAD_BUFFER_SIZE"},
    NamedStatus{kErrorBit | 5, "EFI_BUFFER_TOO_SMALL"},
    NamedStatus{kErrorBit | 6, "EFI_NOT_READY"},
    NamedStatus{kErrorBit | 7, "EFI_DEVICE_ERROR"},
    NamedStatus{kErrorBit | 8, "EFI_WRITE_PROTECTED"},
    NamedStatus{kErrorBit | 9, "EFI_OUT_OF_RESOURCES"},
    NamedStatus{kErrorBit | 10, "EFI_VOLUME_CORRUPTED"},
    NamedStatus{kErrorBit | 11, "EFI_VOLUME_FULL"},
    NamedStatus{kErrorBit | 12, "EFI_NO_MEDIA"},
    NamedStatus{kErrorBit | 13, "EFI_MEDIA_CHANGED"},
    NamedStatus{kErrorBit | 14, "EFI_NOT_FOUND"},
    NamedStatus{kErrorBit | 15, "EFI_ACCESS_DENIED"},
    NamedStatus{kErrorBit | 16, "EFI_NO_RESPONSE"},
    NamedStatus{kErrorBit | 17, "EFI_NO_MAPPING"},
    NamedStatus{kErrorBit | 18, "EFI_TIMEOUT"},
    NamedStatus{kErrorBit | 19, "EFI_NOT_STARTED"},
    NamedStatus{kErrorBit | 20, "EFI_ALREADY_STARTED"},
    NamedStatus{kErrorBit | 21, "EFI_ABORTED"},
    NamedStatus{kErrorBit | 22, "EFI_ICMP_ERROR"},
    NamedStatus{kErrorBit | 23, "EFI_TFTP_ERROR"},
    NamedStatus{kErrorBit | 24, "EFI_PROTOCOL_ERROR"},
    NamedStatus{kErrorBit | 25, "EFI_INCOMPATIBLE_VERSION"},
    NamedStatus{kErrorBit | 26, "EFI_SECURITY_VIOLATION"},
    NamedStatus{kErrorBit | 27, "EFI_CRC_ERROR"},
    NamedStatus{kErrorBit | 28, "EFI_END_OF_MEDIA"},
    NamedStatus{kErrorBit | 31, "EFI_END_OF_FILE"},
    NamedStatus{kErrorBit | 32, "EFI_INVALID_LANGUAGE"},
    NamedStatus{kErrorBit | 33, "EFI_COMPROMISED_DATA"},
    NamedStatus{kErrorBit | 35, "EFI_HTTP_ERROR"},
    NamedStatus{0xA000000000000002ull, "EFI_NOT_AVAILABLE_YET"},
};

}  // namespace

std::string StatusName(uint64_t status) {
  for (const auto& s : kStatuses) {
    if (s.value == status) {
      return std::string(s.name);
    }
  }
  // Keeps the full 64-bit value, so an unlisted status can still be told apart in a report.
  return HexAddress(status);
}

// The match is exact and case-sensitive. EFI_SUCCESS yields an optional holding 0, so test the
// optional itself, not its value.
std::optional<uint64_t> StatusFromName(std::string_view name) {
  for (const auto& s : kStatuses) {
    if (s.name == name) {
      return s.value;
    }
  }
  return std::nullopt;
}

}  // namespace qv::emu
