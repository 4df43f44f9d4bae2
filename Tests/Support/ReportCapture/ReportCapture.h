// The firmware core's report channel on the host: every record its
// services send, decoded by the host's one decoder as a run's are. For the
// core's own tests and the driver tests' firmware double.
#pragma once

#include <Firmware/ReportStream.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::test {

class ReportCapture {
 public:
  // Takes the core's report sink and opens the stream with a Begin record,
  // which on a machine the guest's start-up sends. One capture at a time.
  // `observe`, when given, sees each record as it comes.
  using Observer = std::function<void(const emu::ReportRecord&)>;
  explicit ReportCapture(Observer observe = {});
  ~ReportCapture();
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  // The records since the last Clear, the Begin record not among them.
  const std::vector<emu::ReportRecord>& Records() const { return records_; }
  // The same as the host renders them (docs/firmware-report.md), a line each.
  std::vector<std::string> Lines() const;
  void Clear() { records_.clear(); }
  // While paused, records are decoded but not kept: a test's own set-up calls.
  void Pause(bool paused) { paused_ = paused; }

 private:
  static void Sink(const void* head, uint64_t headBytes, const void* tail, uint64_t tailBytes);

  emu::ReportStream stream_{"firmware core"};
  std::vector<emu::ReportRecord> records_;
  Observer observe_;
  bool paused_ = false;
  static ReportCapture* live_;
};

}  // namespace qv::test
