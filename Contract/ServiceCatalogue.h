// Every firmware service the image can reach, in one table: the boot and
// runtime services in table order, then the members of the protocols the
// firmware installs. Whoever names a service reads it from here: the
// services themselves, failure injection, the sweep, scenarios, reports
// and docs. Freestanding: <stdint.h> only, so the firmware and the host
// share it.
#pragma once

#include <stdint.h>

namespace qv::contract {

enum class ServiceTable : uint8_t { kBoot, kRuntime, kFirmwareVolume2, kAcpiTable, kConfigDatabase };

inline constexpr uint32_t kMaxFailureStatuses = 3;
inline constexpr uint32_t kMaxReturnStatuses = 6;

struct ServiceInfo {
  const char* name;
  ServiceTable table;
  uint8_t slot;           // index of the member in its table
  bool provided;          // the firmware implements it; any other call ends the run
  bool returnsStatus;     // EFI_STATUS; false for VOID, EFI_TPL and no-return services
  // The error statuses the service may return by its own contract for the
  // arguments a conforming caller passes: what injection may make it fail
  // with. Empty (0) for a provided service that cannot fail that way.
  uint64_t failures[kMaxFailureStatuses];
  // Every error and warning its contract's "Status Codes Returned" lists
  // (EFI_SUCCESS left out): what a scenario may inject. A superset of
  // `failures`.
  uint64_t returns[kMaxReturnStatuses];
  const char* section;    // where the contract is written
};

namespace status {
inline constexpr uint64_t kError = 0x8000000000000000ull;
inline constexpr uint64_t kInvalidParameter = kError | 2;
inline constexpr uint64_t kUnsupported = kError | 3;
inline constexpr uint64_t kBufferTooSmall = kError | 5;
inline constexpr uint64_t kDeviceError = kError | 7;
inline constexpr uint64_t kOutOfResources = kError | 9;
inline constexpr uint64_t kVolumeCorrupted = kError | 10;
inline constexpr uint64_t kNotFound = kError | 14;
inline constexpr uint64_t kWriteProtected = kError | 8;
inline constexpr uint64_t kAccessDenied = kError | 15;
inline constexpr uint64_t kAlreadyStarted = kError | 20;
inline constexpr uint64_t kSecurityViolation = kError | 26;
inline constexpr uint64_t kWarnBufferTooSmall = 4;
}  // namespace status

namespace detail {
using namespace status;
constexpr ServiceTable B = ServiceTable::kBoot;
constexpr ServiceTable R = ServiceTable::kRuntime;
constexpr ServiceTable F = ServiceTable::kFirmwareVolume2;
constexpr ServiceTable A = ServiceTable::kAcpiTable;
constexpr ServiceTable C = ServiceTable::kConfigDatabase;
constexpr const char* kBootTable = "UEFI 2.10, 4.4";
constexpr const char* kRuntimeTable = "UEFI 2.10, 4.5";
constexpr const char* kFv2 = "PI 1.8 Vol. 3, 3.4.1";
}  // namespace detail

// clang-format off
inline constexpr ServiceInfo kServices[] = {
    // Boot services (UEFI 2.10, 4.4.1 gives the order).
    {"RaiseTPL", detail::B, 0, true, false, {}, {}, "UEFI 2.10, 7.1.8"},
    {"RestoreTPL", detail::B, 1, true, false, {}, {}, "UEFI 2.10, 7.1.9"},
    // EFI_NOT_FOUND: no free pages at or below the address asked for, or at it.
    {"AllocatePages", detail::B, 2, true, true, {detail::kOutOfResources}, {detail::kOutOfResources, detail::kInvalidParameter, detail::kNotFound}, "UEFI 2.10, 7.2.1"},
    // As FreePool: for pages the firmware handed out, the only failure keeps them.
    {"FreePages", detail::B, 3, true, true, {detail::kInvalidParameter}, {detail::kNotFound, detail::kInvalidParameter}, "UEFI 2.10, 7.2.2"},
    {"GetMemoryMap", detail::B, 4, false, true, {}, {}, "UEFI 2.10, 7.2.3"},
    {"AllocatePool", detail::B, 5, true, true, {detail::kOutOfResources}, {detail::kOutOfResources, detail::kInvalidParameter}, "UEFI 2.10, 7.2.4"},
    // The only failure for a buffer the firmware handed out itself: the
    // firmware rejects it and keeps it.
    {"FreePool", detail::B, 6, true, true, {detail::kInvalidParameter}, {detail::kInvalidParameter}, "UEFI 2.10, 7.2.5"},
    {"CreateEvent", detail::B, 7, false, true, {}, {}, "UEFI 2.10, 7.1.1"},
    {"SetTimer", detail::B, 8, false, true, {}, {}, "UEFI 2.10, 7.1.7"},
    {"WaitForEvent", detail::B, 9, false, true, {}, {}, "UEFI 2.10, 7.1.5"},
    {"SignalEvent", detail::B, 10, false, true, {}, {}, "UEFI 2.10, 7.1.4"},
    {"CloseEvent", detail::B, 11, false, true, {}, {}, "UEFI 2.10, 7.1.3"},
    {"CheckEvent", detail::B, 12, false, true, {}, {}, "UEFI 2.10, 7.1.6"},
    {"InstallProtocolInterface", detail::B, 13, true, true, {detail::kOutOfResources}, {detail::kInvalidParameter, detail::kOutOfResources}, "UEFI 2.10, 7.3.2"},
    {"ReinstallProtocolInterface", detail::B, 14, false, true, {}, {}, "UEFI 2.10, 7.3.4"},
    {"UninstallProtocolInterface", detail::B, 15, true, true, {detail::kNotFound, detail::kAccessDenied}, {detail::kNotFound, detail::kAccessDenied, detail::kInvalidParameter}, "UEFI 2.10, 7.3.3"},
    {"HandleProtocol", detail::B, 16, true, true, {detail::kUnsupported}, {detail::kUnsupported, detail::kInvalidParameter}, "UEFI 2.10, 7.3.7"},
    {"RegisterProtocolNotify", detail::B, 18, false, true, {}, {}, "UEFI 2.10, 7.3.5"},
    {"LocateHandle", detail::B, 19, true, true, {detail::kNotFound}, {detail::kNotFound, detail::kBufferTooSmall, detail::kInvalidParameter}, "UEFI 2.10, 7.3.6"},
    {"LocateDevicePath", detail::B, 20, false, true, {}, {}, "UEFI 2.10, 7.3.8"},
    {"InstallConfigurationTable", detail::B, 21, true, true, {detail::kOutOfResources}, {detail::kNotFound, detail::kOutOfResources, detail::kInvalidParameter}, "UEFI 2.10, 7.5.6"},
    {"LoadImage", detail::B, 22, false, true, {}, {}, "UEFI 2.10, 7.4.1"},
    {"StartImage", detail::B, 23, false, true, {}, {}, "UEFI 2.10, 7.4.2"},
    {"Exit", detail::B, 24, false, true, {}, {}, "UEFI 2.10, 7.4.5"},
    {"UnloadImage", detail::B, 25, false, true, {}, {}, "UEFI 2.10, 7.4.3"},
    {"ExitBootServices", detail::B, 26, false, true, {}, {}, "UEFI 2.10, 7.4.6"},
    {"GetNextMonotonicCount", detail::B, 27, false, true, {}, {}, "UEFI 2.10, 7.5.3"},
    {"Stall", detail::B, 28, false, true, {}, {}, "UEFI 2.10, 7.5.2"},
    {"SetWatchdogTimer", detail::B, 29, false, true, {}, {}, "UEFI 2.10, 7.5.1"},
    {"ConnectController", detail::B, 30, false, true, {}, {}, "UEFI 2.10, 7.3.12"},
    {"DisconnectController", detail::B, 31, false, true, {}, {}, "UEFI 2.10, 7.3.13"},
    {"OpenProtocol", detail::B, 32, false, true, {}, {}, "UEFI 2.10, 7.3.9"},
    {"CloseProtocol", detail::B, 33, false, true, {}, {}, "UEFI 2.10, 7.3.10"},
    {"OpenProtocolInformation", detail::B, 34, false, true, {}, {}, "UEFI 2.10, 7.3.11"},
    {"ProtocolsPerHandle", detail::B, 35, false, true, {}, {}, "UEFI 2.10, 7.3.14"},
    {"LocateHandleBuffer", detail::B, 36, true, true, {detail::kNotFound, detail::kOutOfResources}, {detail::kInvalidParameter, detail::kNotFound, detail::kOutOfResources}, "UEFI 2.10, 7.3.15"},
    {"LocateProtocol", detail::B, 37, true, true, {detail::kNotFound}, {detail::kInvalidParameter, detail::kNotFound}, "UEFI 2.10, 7.3.16"},
    {"InstallMultipleProtocolInterfaces", detail::B, 38, true, true, {detail::kOutOfResources, detail::kAlreadyStarted}, {detail::kAlreadyStarted, detail::kOutOfResources, detail::kInvalidParameter}, "UEFI 2.10, 7.3.17"},
    // "One of the protocol interfaces was not previously installed".
    {"UninstallMultipleProtocolInterfaces", detail::B, 39, true, true, {detail::kInvalidParameter}, {detail::kInvalidParameter}, "UEFI 2.10, 7.3.18"},
    {"CalculateCrc32", detail::B, 40, true, true, {detail::kInvalidParameter}, {detail::kInvalidParameter}, "UEFI 2.10, 7.5.5"},
    {"CopyMem", detail::B, 41, true, false, {}, {}, "UEFI 2.10, 7.5.7"},
    {"SetMem", detail::B, 42, true, false, {}, {}, "UEFI 2.10, 7.5.8"},
    {"CreateEventEx", detail::B, 43, false, true, {}, {}, "UEFI 2.10, 7.1.2"},
    // Runtime services (UEFI 2.10, 4.5.1 gives the order).
    {"GetTime", detail::R, 0, false, true, {}, {}, "UEFI 2.10, 8.3.1"},
    {"SetTime", detail::R, 1, false, true, {}, {}, "UEFI 2.10, 8.3.2"},
    {"GetWakeupTime", detail::R, 2, false, true, {}, {}, "UEFI 2.10, 8.3.3"},
    {"SetWakeupTime", detail::R, 3, false, true, {}, {}, "UEFI 2.10, 8.3.4"},
    {"SetVirtualAddressMap", detail::R, 4, false, true, {}, {}, "UEFI 2.10, 8.4.1"},
    {"ConvertPointer", detail::R, 5, false, true, {}, {}, "UEFI 2.10, 8.4.2"},
    {"GetVariable", detail::R, 6, true, true, {detail::kNotFound, detail::kDeviceError}, {detail::kNotFound, detail::kBufferTooSmall, detail::kInvalidParameter, detail::kDeviceError, detail::kSecurityViolation}, "UEFI 2.10, 8.2.1"},
    {"GetNextVariableName", detail::R, 7, false, true, {}, {}, "UEFI 2.10, 8.2.2"},
    {"SetVariable", detail::R, 8, true, true, {detail::kOutOfResources, detail::kDeviceError}, {detail::kInvalidParameter, detail::kOutOfResources, detail::kDeviceError, detail::kWriteProtected, detail::kSecurityViolation, detail::kNotFound}, "UEFI 2.10, 8.2.3"},
    {"GetNextHighMonotonicCount", detail::R, 9, false, true, {}, {}, "UEFI 2.10, 8.5.2"},
    {"ResetSystem", detail::R, 10, false, false, {}, {}, "UEFI 2.10, 8.5.1"},
    {"UpdateCapsule", detail::R, 11, false, true, {}, {}, "UEFI 2.10, 8.5.3"},
    {"QueryCapsuleCapabilities", detail::R, 12, false, true, {}, {}, "UEFI 2.10, 8.5.3"},
    {"QueryVariableInfo", detail::R, 13, false, true, {}, {}, "UEFI 2.10, 8.2.4"},
    // Firmware Volume 2 (PI 1.8 Vol. 3, 3.4.1). With a null buffer ReadFile
    // allocates nothing, so it cannot run out of resources.
    {"GetVolumeAttributes", detail::F, 0, true, true, {detail::kDeviceError}, {detail::kDeviceError}, "PI 1.8 Vol. 3, 3.4.1.1"},
    {"SetVolumeAttributes", detail::F, 1, false, true, {}, {}, "PI 1.8 Vol. 3, 3.4.1.2"},
    {"ReadFile", detail::F, 2, true, true, {detail::kNotFound, detail::kDeviceError, detail::kAccessDenied}, {detail::kWarnBufferTooSmall, detail::kOutOfResources, detail::kNotFound, detail::kDeviceError, detail::kAccessDenied}, "PI 1.8 Vol. 3, 3.4.1.3"},
    {"ReadSection", detail::F, 3, true, true, {detail::kNotFound, detail::kOutOfResources, detail::kDeviceError}, {detail::kWarnBufferTooSmall, detail::kOutOfResources, detail::kNotFound, detail::kDeviceError, detail::kAccessDenied}, "PI 1.8 Vol. 3, 3.4.1.4"},
    {"WriteFile", detail::F, 4, false, true, {}, {}, "PI 1.8 Vol. 3, 3.4.1.5"},
    {"GetNextFile", detail::F, 5, false, true, {}, {}, "PI 1.8 Vol. 3, 3.4.1.6"},
    {"GetInfo", detail::F, 6, false, true, {}, {}, "PI 1.8 Vol. 3, 3.4.1.7"},
    {"SetInfo", detail::F, 7, false, true, {}, {}, "PI 1.8 Vol. 3, 3.4.1.8"},
    // ACPI Table protocol (UEFI 2.10, 20.2).
    {"InstallAcpiTable", detail::A, 0, true, true, {detail::kOutOfResources, detail::kAccessDenied}, {detail::kInvalidParameter, detail::kOutOfResources, detail::kAccessDenied}, "UEFI 2.10, 20.2"},
    {"UninstallAcpiTable", detail::A, 1, true, true, {detail::kNotFound}, {detail::kInvalidParameter, detail::kNotFound}, "UEFI 2.10, 20.2"},
    // The board's Config Database protocol: Revision, then Get.
    {"ConfigDatabaseGet", detail::C, 0, true, true, {detail::kNotFound}, {detail::kNotFound, detail::kInvalidParameter}, "the board's Config Database protocol"},
};
// clang-format on

inline constexpr uint32_t kServiceCount = sizeof(kServices) / sizeof(kServices[0]);

// Members per table, for building the tables from the catalogue.
inline constexpr uint32_t kBootServiceSlots = 44;  // Reserved (slot 17) stays a null pointer
inline constexpr uint32_t kRuntimeServiceSlots = 14;

constexpr bool SameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Index into kServices, or kServiceCount when no service has that name.
constexpr uint32_t ServiceIndex(const char* name) {
  for (uint32_t i = 0; i < kServiceCount; ++i) {
    if (SameName(kServices[i].name, name)) {
      return i;
    }
  }
  return kServiceCount;
}

// The name of member `slot` of `table`, or null for a slot no service has
// (the boot services' Reserved).
constexpr const char* MemberName(ServiceTable table, uint32_t slot) {
  for (const ServiceInfo& s : kServices) {
    if (s.table == table && s.slot == slot) {
      return s.name;
    }
  }
  return nullptr;
}

// Whether a scenario may make this service fail: provided, with a status.
constexpr bool IsFailable(const ServiceInfo& s) { return s.provided && s.returnsStatus; }

// Whether a scenario may make the service return `status`.
constexpr bool CanReturn(const ServiceInfo& s, uint64_t status) {
  for (uint64_t r : s.returns) {
    if (r != 0 && r == status) {
      return true;
    }
  }
  return false;
}

// Every name is unique and every slot in range: the tables are built from this.
constexpr bool CatalogueIsConsistent() {
  for (uint32_t i = 0; i < kServiceCount; ++i) {
    if (ServiceIndex(kServices[i].name) != i) {
      return false;
    }
    if (kServices[i].table == ServiceTable::kBoot && (kServices[i].slot >= kBootServiceSlots || kServices[i].slot == 17)) {
      return false;
    }
    if (kServices[i].table == ServiceTable::kRuntime && kServices[i].slot >= kRuntimeServiceSlots) {
      return false;
    }
    for (uint64_t f : kServices[i].failures) {
      if (f != 0 && !CanReturn(kServices[i], f)) {
        return false;  // the sweep would inject what a scenario may not
      }
    }
  }
  return true;
}
static_assert(CatalogueIsConsistent());

}  // namespace qv::contract
