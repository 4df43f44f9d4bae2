#include <Sweep/FailureStatuses.h>

#include <Firmware/Status.h>

#include <map>
#include <stdexcept>

namespace qv::emu::sweep {

namespace {

constexpr uint64_t kDeviceError = kErrorBit | 7;
constexpr uint64_t kAccessDenied = kErrorBit | 15;

const std::map<std::string, FailureStatuses, std::less<>>& Table() {
  static const std::map<std::string, FailureStatuses, std::less<>> table = {
      // Boot services (UEFI 2.10, 7.1-7.5).
      {"RaiseTPL", {{}, "returns the previous TPL, no status (UEFI 2.10, 7.1)"}},
      {"RestoreTPL", {{}, "returns nothing (UEFI 2.10, 7.1)"}},
      {"CopyMem", {{}, "returns nothing (UEFI 2.10, 7.5)"}},
      {"SetMem", {{}, "returns nothing (UEFI 2.10, 7.5)"}},
      {"AllocatePool", {{kEfiOutOfResources}, "UEFI 2.10, 7.2"}},
      // The only failure for a buffer the firmware handed out itself: the
      // firmware rejects it and keeps it.
      {"FreePool", {{kEfiInvalidParameter}, "UEFI 2.10, 7.2"}},
      {"InstallProtocolInterface", {{kEfiOutOfResources}, "UEFI 2.10, 7.3"}},
      {"UninstallProtocolInterface", {{kEfiNotFound, kAccessDenied}, "UEFI 2.10, 7.3"}},
      {"HandleProtocol", {{kEfiUnsupported}, "UEFI 2.10, 7.3"}},
      {"LocateHandle", {{kEfiNotFound}, "UEFI 2.10, 7.3"}},
      {"LocateHandleBuffer", {{kEfiNotFound, kEfiOutOfResources}, "UEFI 2.10, 7.3"}},
      {"LocateProtocol", {{kEfiNotFound}, "UEFI 2.10, 7.3"}},
      {"InstallMultipleProtocolInterfaces", {{kEfiOutOfResources, kEfiAlreadyStarted}, "UEFI 2.10, 7.3"}},
      // "One of the protocol interfaces was not previously installed".
      {"UninstallMultipleProtocolInterfaces", {{kEfiInvalidParameter}, "UEFI 2.10, 7.3"}},
      {"CalculateCrc32", {{kEfiInvalidParameter}, "UEFI 2.10, 7.5"}},
      // Runtime services (UEFI 2.10, 8.2).
      {"GetVariable", {{kEfiNotFound, kDeviceError}, "UEFI 2.10, 8.2"}},
      {"SetVariable", {{kEfiOutOfResources, kDeviceError}, "UEFI 2.10, 8.2"}},
      // Firmware Volume 2 (PI 1.8 Vol. 3, 3.4.1). With a null buffer
      // ReadFile allocates nothing, so it cannot run out of resources.
      {"ReadFile", {{kEfiNotFound, kDeviceError, kAccessDenied}, "PI 1.8 Vol. 3, 3.4.1.3"}},
      {"ReadSection", {{kEfiNotFound, kEfiOutOfResources, kDeviceError}, "PI 1.8 Vol. 3, 3.4.1.4"}},
      {"GetVolumeAttributes", {{kDeviceError}, "PI 1.8 Vol. 3, 3.4.1.1"}},
      // ACPI Table protocol (UEFI 2.10, 20.2).
      {"InstallAcpiTable", {{kEfiOutOfResources, kAccessDenied}, "UEFI 2.10, 20.2"}},
      {"UninstallAcpiTable", {{kEfiNotFound}, "UEFI 2.10, 20.2"}},
      {"ConfigDatabaseGet", {{kEfiNotFound}, "the board's Config Database protocol"}},
  };
  return table;
}

}  // namespace

const FailureStatuses& FailureStatusesOf(std::string_view service) {
  auto it = Table().find(service);
  if (it == Table().end()) {
    throw std::out_of_range("no failure statuses known for the firmware service " + std::string(service));
  }
  return it->second;
}

}  // namespace qv::emu::sweep
