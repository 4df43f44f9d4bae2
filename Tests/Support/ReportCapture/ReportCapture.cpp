#include "ReportCapture.h"

#include <Firmware/ReportText.h>
#include <ReportChannel.h>

#include <cstdio>
#include <cstdlib>

namespace qv::test {

ReportCapture* ReportCapture::live_ = nullptr;

ReportCapture::ReportCapture(Observer observe) : observe_(std::move(observe)) {
  if (live_ != nullptr) {
    std::fprintf(stderr, "ReportCapture: only one may be live at a time\n");
    std::abort();
  }
  live_ = this;
  namespace report = contract::report;
  firmware::SetReportSink(&Sink);
  firmware::ResetRecordCount();
  firmware::Report(report::Begin{report::kMagic, report::kVersion, static_cast<uint32_t>(report::Platform::kBoard)});
  records_.clear();
}

ReportCapture::~ReportCapture() {
  firmware::SetReportSink(nullptr);
  live_ = nullptr;
}

std::vector<std::string> ReportCapture::Lines() const {
  std::vector<std::string> lines;
  for (const emu::ReportRecord& r : records_) {
    lines.push_back(emu::RenderRecord(r));
  }
  return lines;
}

void ReportCapture::Sink(const void* head, uint64_t headBytes, const void* tail, uint64_t tailBytes) {
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(head), static_cast<const uint8_t*>(head) + headBytes);
  if (tailBytes != 0) {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(tail), static_cast<const uint8_t*>(tail) + tailBytes);
  }
  for (emu::ReportRecord& r : live_->stream_.Feed(bytes)) {
    if (!live_->paused_) {
      if (live_->observe_) live_->observe_(r);
      live_->records_.push_back(std::move(r));
    }
  }
}

}  // namespace qv::test
