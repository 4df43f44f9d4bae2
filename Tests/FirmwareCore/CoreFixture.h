// A fresh firmware core for each test: tables built from a default
// scenario, the report channel captured line by line.
#pragma once

#include <Firmware.h>
#include <Handles.h>
#include <Pool.h>
#include <ReportWriter.h>
#include <ServiceGate.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::firmware::test {

inline std::vector<std::string>& ReportLines() {
  static std::vector<std::string> lines;
  return lines;
}

inline void CaptureLine(const char* text, uint64_t length, bool ends) {
  static std::string partial;
  partial.append(text, length);
  if (ends) {
    ReportLines().push_back(partial);
    partial.clear();
  }
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFirmware();
    SetStopHandler(nullptr);
    SetReportSink(&CaptureLine);
    ReportLines().clear();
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
