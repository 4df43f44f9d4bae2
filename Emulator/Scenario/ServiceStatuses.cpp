#include <Scenario/ServiceStatuses.h>

#include <Contract/ServiceCatalogue.h>

#include <string>

namespace qv::emu {

namespace {

// The catalogue's entry for a service a scenario can fail, or nullptr.
const contract::ServiceInfo* Failable(std::string_view service) {
  uint32_t index = contract::ServiceIndex(std::string(service).c_str());
  if (index == contract::kServiceCount || !contract::IsFailable(contract::kServices[index])) {
    return nullptr;
  }
  return &contract::kServices[index];
}

}  // namespace

bool ServiceIsFailable(std::string_view service) { return Failable(service) != nullptr; }

std::string_view WhyNotFailable(std::string_view service) {
  const uint32_t index = contract::ServiceIndex(std::string(service).c_str());
  if (index == contract::kServiceCount) {
    return "is not a firmware service (docs/services.md lists them)";
  }
  if (!contract::kServices[index].provided) {
    return "is a service the firmware does not provide, so no call of it returns (docs/services.md)";
  }
  if (!contract::kServices[index].returnsStatus) {
    return "returns no status, so it cannot fail";
  }
  return "";
}

std::span<const uint64_t> ServiceStatuses(std::string_view service) {
  const contract::ServiceInfo* s = Failable(service);
  if (s == nullptr) {
    return {};
  }
  size_t count = 0;
  while (count < contract::kMaxReturnStatuses && s->returns[count] != 0) {
    ++count;
  }
  return {s->returns, count};
}

std::string_view ServiceStatusSource(std::string_view service) {
  const contract::ServiceInfo* s = Failable(service);
  return s == nullptr ? std::string_view{} : s->section;
}

bool ServiceCanReturn(std::string_view service, uint64_t status) {
  const contract::ServiceInfo* s = Failable(service);
  return s != nullptr && contract::CanReturn(*s, status);
}

}  // namespace qv::emu
