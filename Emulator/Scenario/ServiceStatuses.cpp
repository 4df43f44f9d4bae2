/*
 * Looks up a service by name in the firmware's catalogue and reports whether it can be made to
 * fail, and with which statuses. All four queries go through Failable, so an unknown service and
 * one that cannot fail get the same negative or empty answer.
 */
#include <Scenario/ServiceStatuses.h>

#include <FirmwareCore/Core/ServiceCatalogue.h>

#include <string>

namespace qv::emu {

namespace {

// The catalogue's entry for a service a scenario can fail, or nullptr.
const firmware::ServiceInfo* Failable(std::string_view service) {
  // The temporary string supplies the terminating NUL that a string_view need not have.
  // kServiceCount means "not found" and must be ruled out before indexing.
  uint32_t index = firmware::ServiceIndex(std::string(service).c_str());
  if (index == firmware::kServiceCount || !firmware::IsFailable(firmware::kServices[index])) {
    return nullptr;
  }
  return &firmware::kServices[index];
}

}  // namespace

bool ServiceIsFailable(std::string_view service) { return Failable(service) != nullptr; }

std::span<const uint64_t> ServiceStatuses(std::string_view service) {
  const firmware::ServiceInfo* s = Failable(service);
  if (s == nullptr) {
    return {};
  }
  size_t count = 0;
  // A 0 ends the list early; a full list has no terminator, hence the bound.
  while (count < firmware::kMaxReturnStatuses && s->returns[count] != 0) {
    ++count;
  }
  return {s->returns, count};
}

std::string_view ServiceStatusSource(std::string_view service) {
  const firmware::ServiceInfo* s = Failable(service);
  return s == nullptr ? std::string_view{} : s->section;
}

bool ServiceCanReturn(std::string_view service, uint64_t status) {
  const firmware::ServiceInfo* s = Failable(service);
  return s != nullptr && firmware::CanReturn(*s, status);
}

}  // namespace qv::emu
