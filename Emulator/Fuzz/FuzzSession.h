// One fuzzing session in this process: the base scenario, the image, the
// processor reused across executions and the guest coverage. Both front
// ends run inputs through it: `quorvalin-emu fuzz` (FuzzLoop.h) and the
// plain libFuzzer target fuzz_Image (Fuzz/Image).
#pragma once

#include <Fuzz/Findings.h>
#include <Fuzz/GuestCoverage.h>

#include <Machine/Machine.h>
#include <Machine/Paths.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::emu::fuzz {

// libFuzzer flags both front ends set before any given by the user, which
// come later and win. The host's own allocations are not under test (the
// processor library keeps some); inputs may be long from the start, as a
// table file's sections need hundreds of bytes.
inline const std::vector<std::string> kLibFuzzerDefaults = {"-detect_leaks=0", "-max_len=4096", "-len_control=0"};

// Guest instructions before a run counts as hung (a clean boot takes about 12000).
inline constexpr uint64_t kDefaultBudget = 1'000'000;

class FuzzSession {
 public:
  // Throws InputError for a dispatch scenario, or a base that is already a
  // finding (every input would be one).
  FuzzSession(const RunInputs& inputs, uint64_t budget);
  FuzzSession(const FuzzSession&) = delete;
  FuzzSession& operator=(const FuzzSession&) = delete;

  struct Execution {
    Scenario scenario;  // what the input decoded into
    std::optional<Finding> finding;
  };
  Execution Run(std::span<const uint8_t> input);

  // Called on a run that is a finding before it is judged again: `fuzz`
  // places the fault or hang in the image's source with its debug link
  // (Emulator/Fuzz/FuzzLoop), as `run` does on the replay.
  void LocateFindingsWith(std::function<void(RunResult&)> locate) { locate_ = std::move(locate); }

  const Scenario& Base() const { return base_; }
  uint64_t Executions() const { return executions_; }
  const GuestCoverage& Coverage() const { return coverage_; }
  // Since the session began.
  double Seconds() const;

 private:
  void NewMachine();

  Scenario base_;
  std::vector<uint8_t> image_;
  std::string imagePath_;
  std::function<void(RunResult&)> locate_;
  std::unique_ptr<ScenarioBoot> boot_;
  uint64_t bootsOnThisMachine_ = 0;
  GuestCoverage coverage_;
  uint64_t executions_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Ends the process as libFuzzer ends it on a crash: its handler saves the
// input (crash-<sha1> under -artifact_prefix, or -exact_artifact_path) and
// exits with -error_exitcode. The abort comes from a function named after
// the finding's kind, so a service that tells crashes apart by their stack
// sees one crash per kind; the DEDUP_TOKEN line keeps -minimize_crash=1 on
// the same finding.
[[noreturn]] void CrashOn(const Finding& finding);

}  // namespace qv::emu::fuzz
