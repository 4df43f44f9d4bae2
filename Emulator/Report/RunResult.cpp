#include <Report/RunResult.h>

namespace qv::emu {

std::vector<std::string> RunResult::AssertionReports() const {
  std::vector<std::string> reports;
  const std::string& text = uartText[0];
  for (size_t at = text.find("ASSERT ["); at != std::string::npos; at = text.find("ASSERT [", at + 1)) {
    size_t end = text.find_first_of("\r\n", at);
    reports.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return reports;
}

std::vector<ServiceFailure> UnfiredFailures(const std::vector<ServiceFailure>& failures,
                                            const std::vector<ServiceCallRecord>& calls) {
  std::vector<ServiceFailure> unfired;
  for (const auto& f : failures) {
    uint64_t made = 0;
    for (const auto& c : calls) {
      made += c.service == f.service ? 1 : 0;
    }
    if (made < f.call) {
      unfired.push_back(f);
    }
  }
  return unfired;
}

std::string PciLocationText(const PciAddress& location) {
  return std::to_string(location.bus) + ":" + std::to_string(location.device) + "." +
         std::to_string(location.function);
}

const char* StopName(StopKind kind) {
  switch (kind) {
    case StopKind::Returned: return "returned";
    case StopKind::Fault: return "fault";
    case StopKind::Hang: return "hang";
  }
  return "?";
}

}  // namespace qv::emu
