// A fresh firmware core for each test: tables built from a default
// scenario, the report channel's records captured, decoded by the host's
// decoder and rendered as the host renders them, a line each.
#pragma once

#include <Firmware.h>
#include <Firmware/ReportStream.h>
#include <Firmware/ReportText.h>
#include <Handles.h>
#include <Pool.h>
#include <ReportChannel.h>
#include <ServiceGate.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::firmware::test {

inline std::vector<std::string>& ReportLines() {
  static std::vector<std::string> lines;
  return lines;
}

inline std::unique_ptr<emu::ReportStream>& CaptureStream() {
  static std::unique_ptr<emu::ReportStream> stream;
  return stream;
}

inline void Capture(const void* head, uint64_t headBytes, const void* tail, uint64_t tailBytes) {
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(head), static_cast<const uint8_t*>(head) + headBytes);
  if (tailBytes != 0) {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(tail), static_cast<const uint8_t*>(tail) + tailBytes);
  }
  for (const emu::ReportRecord& r : CaptureStream()->Feed(bytes)) {
    ReportLines().push_back(emu::RenderRecord(r));
  }
}

// The core's services send records with no Begin before them (the guest's
// start-up sends it): the capture opens the stream with one.
inline void OpenCapture() {
  CaptureStream() = std::make_unique<emu::ReportStream>("core under test");
  SetReportSink(&Capture);
  Report(report::Begin{report::kMagic, report::kVersion, static_cast<uint32_t>(report::Platform::kBoard)});
  ReportLines().clear();
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFirmware();
    SetStopHandler(nullptr);
    OpenCapture();
    SetScenarioDefaults(&scenario);
  }
  void TearDown() override { SetReportSink(nullptr); }

  // Builds the tables as the firmware's run does, from `scenario`.
  EFI_SYSTEM_TABLE* Build() {
    SetServiceFailures(scenario.failures, scenario.failureCount);
    bs = BuildBootServices(scenario.systemTableRevision, scenario.entryTpl);
    rt = BuildRuntimeServices(scenario.systemTableRevision);
    hobList = BuildHobList(scenario, 0x100000, 0x800000);
    st = BuildSystemTable(scenario, bs, rt, hobList);
    return st;
  }

  // Report lines that start with `keyword`.
  static std::vector<std::string> Lines(const std::string& keyword) {
    std::vector<std::string> found;
    for (const auto& l : ReportLines()) {
      if (l.rfind(keyword + " ", 0) == 0) found.push_back(l);
    }
    return found;
  }

  Scenario scenario{};
  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_RUNTIME_SERVICES* rt = nullptr;
  VOID* hobList = nullptr;
  EFI_SYSTEM_TABLE* st = nullptr;
};

}  // namespace qv::firmware::test
