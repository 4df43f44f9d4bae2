// Byte-level builder of PI HOB lists (PI 1.8 Vol. 3, 5.2 and 5.5).
#include "FakeFirmware.h"

#include <Pi/PiHob.h>

#include <cstring>

namespace qv::test {

// Appends the header bytes as they lie in memory, with the reserved field zero. The length must
// already count the payload, which the caller appends straight afterwards. It is written as given,
// with no rounding up to a multiple of 8.
void HobListBuilder::Header(std::uint16_t type, std::uint16_t length) {
  EFI_HOB_GENERIC_HEADER header{type, length, 0};
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
  bytes_.insert(bytes_.end(), raw, raw + sizeof header);
}

// Copies the integer's bytes in host order and hands them to the span overload, giving a 24 + 8 =
// 32 byte HOB.
HobListBuilder& HobListBuilder::Guid(const EFI_GUID& name, std::uint64_t data) {
  std::uint8_t raw[sizeof data];
  std::memcpy(raw, &data, sizeof data);
  return Guid(name, std::span<const std::uint8_t>(raw));
}

HobListBuilder& HobListBuilder::Guid(const EFI_GUID& name, std::span<const std::uint8_t> data) {
  // The length field is 16 bits wide, so the payload may hold at most 65535 - 24 = 65511 bytes
  // before the cast wraps.
  Header(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<std::uint16_t>(sizeof(EFI_HOB_GUID_TYPE) + data.size()));
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&name);
  bytes_.insert(bytes_.end(), raw, raw + sizeof name);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

HobListBuilder& HobListBuilder::Other(std::uint16_t type, std::uint16_t length) {
  Header(type, length);
  // Without this test a length below 8 would wrap the unsigned subtraction. Such a length gives a
  // bare header.
  if (length > sizeof(EFI_HOB_GENERIC_HEADER)) {
    bytes_.insert(bytes_.end(), length - sizeof(EFI_HOB_GENERIC_HEADER), 0);
  }
  return *this;
}

HobListBuilder& HobListBuilder::End() {
  Header(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  return *this;
}

HobListBuilder& HobListBuilder::Raw(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

}  // namespace qv::test
