#include <Fuzz/FuzzSession.h>

#include <Fuzz/InputDecoder.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace qv::emu::fuzz {

namespace {

// A machine that boots on and on piles up what its boots leave behind: the
// translations of code that a boot rewrote (once, before the loader wrote
// only bytes that differ, the translation buffer filled after some 10000
// boots and the process crashed), and the memory regions that page
// protections split, each of which makes every later protection change
// dearer. A fresh machine every so many boots bounds both; making one
// takes some 20 ms. 5000 boots a machine were no faster than 1000.
constexpr uint64_t kBootsPerMachine = 1000;

// One function per kind of finding, so the host's stack at the abort names
// the kind.
[[noreturn, gnu::noinline]] void FoundMemoryFault() { std::abort(); }
[[noreturn, gnu::noinline]] void FoundGuestFault() { std::abort(); }
[[noreturn, gnu::noinline]] void FoundHang() { std::abort(); }
[[noreturn, gnu::noinline]] void FoundPoolLeak() { std::abort(); }
[[noreturn, gnu::noinline]] void FoundDebugMask() { std::abort(); }

}  // namespace

FuzzSession::FuzzSession(const RunInputs& in, uint64_t budget) {
  if (in.scenario.firmware.dispatch) {
    throw InputError(in.scenarioPath.string() +
                     ": fuzzing calls the image directly; a dispatch scenario cannot be a base");
  }
  base_ = in.scenario;
  base_.image = std::filesystem::absolute(in.imagePath).lexically_normal();
  base_.instructionBudget = std::min(base_.instructionBudget, budget);
  image_ = in.image;
  imagePath_ = in.imagePath.string();
  NewMachine();
  if (auto finding = JudgeRun(boot_->Boot(base_))) {
    throw InputError(in.scenarioPath.string() + ": the base scenario is already a finding (" + finding->kind + ": " +
                     finding->summary + ")");
  }
  start_ = std::chrono::steady_clock::now();
}

void FuzzSession::NewMachine() {
  boot_.reset();
  boot_ = std::make_unique<ScenarioBoot>(base_, image_, imagePath_);
  boot_->ObserveBlocks(&GuestCoverage::BlockStarted, &coverage_);
  bootsOnThisMachine_ = 0;
}

FuzzSession::Execution FuzzSession::Run(std::span<const uint8_t> input) {
  if (++bootsOnThisMachine_ > kBootsPerMachine) {
    NewMachine();
  }
  Execution e{DecodeScenario(input, base_), std::nullopt};
  coverage_.StartRun();
  RunResult result;
  try {
    result = boot_->Boot(e.scenario);
  } catch (const InputError& error) {
    // Every input must decode into a scenario the machine takes.
    std::fprintf(stderr, "fuzz: the decoded scenario was refused: %s\n", error.what());
    std::abort();
  }
  ++executions_;
  e.finding = JudgeRun(result);
  if (e.finding && locate_) {
    locate_(result);
    e.finding = JudgeRun(result);
  }
  return e;
}

double FuzzSession::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void CrashOn(const Finding& finding) {
  std::fprintf(stderr, "==%d== ERROR: %s: %s\nDEDUP_TOKEN: %s\n", static_cast<int>(::getpid()), finding.kind.c_str(),
               finding.summary.c_str(), finding.signature.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  if (finding.kind == kMemoryFault) FoundMemoryFault();
  if (finding.kind == kHang) FoundHang();
  if (finding.kind == kPoolLeak) FoundPoolLeak();
  if (finding.kind == kDebugMask) FoundDebugMask();
  FoundGuestFault();
}

}  // namespace qv::emu::fuzz
