#include <Scenario/ServiceStatuses.h>

#include <Firmware/Status.h>

#include <array>
#include <initializer_list>

namespace qv::emu {

namespace {

constexpr uint64_t kDeviceError = kErrorBit | 7;
constexpr uint64_t kWriteProtected = kErrorBit | 8;
constexpr uint64_t kAccessDenied = kErrorBit | 15;
constexpr uint64_t kSecurityViolation = kErrorBit | 26;

struct Entry {
  std::string_view service;
  std::string_view source;
  std::array<uint64_t, 6> statuses;  // zero-padded: EFI_SUCCESS is never listed
  size_t count;
};

constexpr Entry Make(std::string_view service, std::string_view source, std::initializer_list<uint64_t> statuses) {
  Entry e{service, source, {}, 0};
  for (uint64_t s : statuses) {
    e.statuses[e.count++] = s;
  }
  return e;
}

// The "Status Codes Returned" of each service the firmware model provides,
// EFI_SUCCESS left out.
constexpr std::array kTable = {
    Make("AllocatePool", "UEFI 2.10, 7.2", {kEfiOutOfResources, kEfiInvalidParameter}),
    Make("FreePool", "UEFI 2.10, 7.2", {kEfiInvalidParameter}),
    Make("InstallProtocolInterface", "UEFI 2.10, 7.3", {kEfiInvalidParameter, kEfiOutOfResources}),
    Make("UninstallProtocolInterface", "UEFI 2.10, 7.3", {kEfiNotFound, kAccessDenied, kEfiInvalidParameter}),
    Make("HandleProtocol", "UEFI 2.10, 7.3", {kEfiUnsupported, kEfiInvalidParameter}),
    Make("LocateHandle", "UEFI 2.10, 7.3", {kEfiNotFound, kEfiBufferTooSmall, kEfiInvalidParameter}),
    Make("LocateHandleBuffer", "UEFI 2.10, 7.3", {kEfiInvalidParameter, kEfiNotFound, kEfiOutOfResources}),
    Make("LocateProtocol", "UEFI 2.10, 7.3", {kEfiInvalidParameter, kEfiNotFound}),
    Make("InstallMultipleProtocolInterfaces", "UEFI 2.10, 7.3",
         {kEfiAlreadyStarted, kEfiOutOfResources, kEfiInvalidParameter}),
    Make("UninstallMultipleProtocolInterfaces", "UEFI 2.10, 7.3", {kEfiInvalidParameter}),
    Make("CalculateCrc32", "UEFI 2.10, 7.5", {kEfiInvalidParameter}),
    Make("GetVariable", "UEFI 2.10, 8.2",
         {kEfiNotFound, kEfiBufferTooSmall, kEfiInvalidParameter, kDeviceError, kSecurityViolation}),
    Make("SetVariable", "UEFI 2.10, 8.2",
         {kEfiInvalidParameter, kEfiOutOfResources, kDeviceError, kWriteProtected, kSecurityViolation, kEfiNotFound}),
    Make("ReadFile", "PI 1.8 Vol. 3, 3.4.1.3",
         {kEfiWarnBufferTooSmall, kEfiOutOfResources, kEfiNotFound, kDeviceError, kAccessDenied}),
    Make("ReadSection", "PI 1.8 Vol. 3, 3.4.1.4",
         {kEfiWarnBufferTooSmall, kEfiOutOfResources, kEfiNotFound, kDeviceError, kAccessDenied}),
    Make("GetVolumeAttributes", "PI 1.8 Vol. 3, 3.4.1.1", {kDeviceError}),
    Make("InstallAcpiTable", "UEFI 2.10, 20.2", {kEfiInvalidParameter, kEfiOutOfResources, kAccessDenied}),
    Make("UninstallAcpiTable", "UEFI 2.10, 20.2", {kEfiInvalidParameter, kEfiNotFound}),
    // The board's own protocol: its Get finds a token or does not.
    Make("ConfigDatabaseGet", "the board's Config Database protocol", {kEfiNotFound, kEfiInvalidParameter}),
};

const Entry* Find(std::string_view service) {
  for (const Entry& e : kTable) {
    if (e.service == service) {
      return &e;
    }
  }
  return nullptr;
}

}  // namespace

bool ServiceIsFailable(std::string_view service) { return Find(service) != nullptr; }

std::span<const uint64_t> ServiceStatuses(std::string_view service) {
  const Entry* e = Find(service);
  return e == nullptr ? std::span<const uint64_t>{} : std::span<const uint64_t>(e->statuses.data(), e->count);
}

std::string_view ServiceStatusSource(std::string_view service) {
  const Entry* e = Find(service);
  return e == nullptr ? std::string_view{} : e->source;
}

bool ServiceCanReturn(std::string_view service, uint64_t status) {
  for (uint64_t s : ServiceStatuses(service)) {
    if (s == status) {
      return true;
    }
  }
  return false;
}

}  // namespace qv::emu
