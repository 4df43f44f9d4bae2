// The fault-injection sweep: one recording run of the image on a scenario,
// then one run per recorded firmware call and failure status with that one
// call failing, each checked against the driver's rules (DriverRules.h).
// Calls that only a failure brings about (the tear-down) are failed on top
// of the failure that led to them.
#pragma once

#include <Firmware/ScenarioEncoder.h>

#include <Report/RunResult.h>
#include <Scenario/Scenario.h>
#include <Sweep/DriverRules.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::emu::sweep {

// A firmware call of a run: the service and its 1-based index among that
// service's calls.
struct CallSite {
  std::string service;
  uint64_t call = 1;
  bool operator==(const CallSite&) const = default;
};

std::vector<CallSite> CallSites(const RunResult& result);
std::string Label(const CallSite& site);  // "FreePool#2"

struct SweepRun {
  std::vector<Injection> injections;  // empty: the recording run
  Prediction expected;
  RunResult result;
  unsigned checks = 0;
  std::vector<std::string> failures;  // one line per failed check
  bool Passed() const { return failures.empty(); }
};

struct NotInjectable {
  CallSite site;
  std::string why;
};

struct SweepReport {
  std::vector<SweepRun> runs;  // runs[0] is the recording run
  std::vector<NotInjectable> notInjectable;
  size_t Failures() const;
};

// The image's resource use over the sweep.
struct ResourceFigures {
  uint64_t maxStackBytes = 0;  // deepest stack of any run
  size_t maxStackRun = 0;      // index of that run
  uint64_t baselineStackBytes = 0;
  PoolUse baselinePool;           // the recording run's pool use
  uint64_t maxPoolPeakBytes = 0;  // over every run
  uint64_t maxPoolPeakBuffers = 0;
};

ResourceFigures Figures(const SweepReport& report);

// Compares one run with the rules; returns the failed checks and counts
// every check made in `checks`.
std::vector<std::string> CheckRun(const Prediction& expected, const std::vector<Injection>& injections,
                                  const RunResult& result, unsigned& checks);

// Throws InputError when the scenario already injects failures of its own.
// `onRun` sees each run as soon as it has been checked.
// `guards` as each run's (MachineOptions::guards).
SweepReport RunSweep(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath,
                     const std::function<void(const SweepRun&)>& onRun = {}, const GuardOptions& guards = {});

}  // namespace qv::emu::sweep
