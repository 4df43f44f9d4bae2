// The emulator's scenario reader over arbitrary text.
//
// Input: the scenario's TOML text. ParseScenario must return a scenario or
// throw InputError with a one-line message; any other exception, a crash or
// a sanitizer report is a finding. Relative paths resolve against a
// scratch directory that holds one small volume file, "sample.fv", so
// inputs that name it get past the file read.
#include <Scenario/Scenario.h>

#include "Fuzz/Support/Finding.h"

#include <unistd.h>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::filesystem::path gScratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One directory per user, reused by every run: libFuzzer ends without
  // running exit handlers, so nothing could clean up a fresh one. The file
  // is renamed into place, so fuzzers running side by side never see it
  // half written.
  std::error_code error;
  gScratch = std::filesystem::temp_directory_path(error) / ("qv-fuzz-scenario-" + std::to_string(getuid()));
  std::filesystem::create_directories(gScratch, error);
  std::filesystem::path partial = gScratch / ("sample.fv." + std::to_string(getpid()));
  std::ofstream(partial, std::ios::binary) << std::string(64, '\xFF');
  std::filesystem::rename(partial, gScratch / "sample.fv", error);
  if (error || !std::filesystem::is_regular_file(gScratch / "sample.fv")) {
    qv::fuzz::Finding("cannot prepare the scratch directory %s", gScratch.c_str());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qv::emu::ScenarioContext context{gScratch, gScratch};
  try {
    qv::emu::Scenario scenario = qv::emu::ParseScenario(text, "fuzz.toml", gScratch, context);
    FUZZ_CHECK(scenario.instructionBudget != 0, "accepted an instruction budget of 0");
  } catch (const qv::emu::InputError& error) {
    std::string_view message = error.what();
    FUZZ_CHECK(!message.empty() && message.find_first_of("\r\n") == std::string_view::npos,
               "InputError message is not one line: \"%s\"", error.what());
  } catch (const std::exception& error) {
    qv::fuzz::Finding("ParseScenario threw something other than InputError: %s", error.what());
  }
  return 0;
}
