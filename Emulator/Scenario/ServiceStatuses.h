// What a scenario may make a firmware service return, from the firmware's
// service catalogue: the error and warning statuses each service's own
// contract lists (UEFI 2.10, PI 1.8), so an injected failure is one a
// conforming firmware could give. EFI_SUCCESS is
// never one: an injected call does nothing else, so a "success" would
// leave the outputs unwritten and blame the driver.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qv::emu {

// Whether `service` may return `status` (an error or a warning it lists);
// false for a service no scenario can fail.
bool ServiceCanReturn(std::string_view service, uint64_t status);

// Whether a scenario can fail `service` at all (the firmware provides it
// and it returns a status).
bool ServiceIsFailable(std::string_view service);
// Why not, for a message after the service's name: "is not a firmware
// service", "is one the firmware does not provide (docs/services.md)",
// "returns no status, so it cannot fail"; "" when it can fail.
std::string_view WhyNotFailable(std::string_view service);
// The statuses `service` may return, for messages; empty when it is not failable.
std::span<const uint64_t> ServiceStatuses(std::string_view service);
// Where the list comes from ("UEFI 2.10, 7.2"); "" when it is not failable.
std::string_view ServiceStatusSource(std::string_view service);

}  // namespace qv::emu
