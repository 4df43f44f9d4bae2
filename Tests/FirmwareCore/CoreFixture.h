// A fresh firmware core for each test: tables built from a default
// scenario, the report channel's records captured, decoded by the host's
// decoder and rendered as the host renders them, a line each.
#pragma once

#include <Firmware.h>
#include <Firmware/ReportText.h>
#include <Handles.h>
#include <Pool.h>
#include <ReportCapture.h>
#include <ServiceGate.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::firmware::test {

using qv::test::ReportCapture;

// The lines the core has reported since the test began.
inline std::vector<std::string>& ReportLines() {
  static std::vector<std::string> lines;
  return lines;
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFirmware();
    SetStopHandler(nullptr);
    ReportLines().clear();
    capture_ = std::make_unique<ReportCapture>(
        [](const emu::ReportRecord& r) { ReportLines().push_back(emu::RenderRecord(r)); });
    SetScenarioDefaults(&scenario);
  }
  void TearDown() override { capture_.reset(); }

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

  std::unique_ptr<ReportCapture> capture_;
  Scenario scenario{};
  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_RUNTIME_SERVICES* rt = nullptr;
  VOID* hobList = nullptr;
  EFI_SYSTEM_TABLE* st = nullptr;
};

}  // namespace qv::firmware::test
