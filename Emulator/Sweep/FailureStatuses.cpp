#include <Sweep/FailureStatuses.h>

#include <Contract/ServiceCatalogue.h>

#include <map>
#include <stdexcept>

namespace qv::emu::sweep {

namespace {

// The catalogue's failure statuses, in the shape the sweep walks.
const std::map<std::string, FailureStatuses, std::less<>>& Table() {
  static const auto table = [] {
    std::map<std::string, FailureStatuses, std::less<>> t;
    for (const auto& s : contract::kServices) {
      FailureStatuses f;
      for (uint64_t status : s.failures) {
        if (status != 0) {
          f.statuses.push_back(status);
        }
      }
      f.why = s.returnsStatus ? s.section : std::string("returns no status (") + s.section + ")";
      t.emplace(s.name, std::move(f));
    }
    return t;
  }();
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
