// The emulator's scenario reader over arbitrary text.
//
// Input: the scenario's TOML text. ParseScenario must return a scenario or
// throw InputError with a one-line message; any other exception, a crash or
// a sanitizer report is a finding. Relative paths resolve against a
// scratch directory that holds one small volume file, "sample.fv", so
// inputs that name it get past the file read.
#include <Scenario/Scenario.h>

#include "Fuzz/Support/Finding.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

std::filesystem::path gScratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char scratch[] = "/tmp/qv-fuzz-scenario-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    qv::fuzz::Finding("cannot make a scratch directory");
  }
  gScratch = scratch;
  std::ofstream(gScratch / "sample.fv", std::ios::binary) << std::string(64, '\xFF');
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(gScratch, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  qv::emu::ScenarioContext context{gScratch, gScratch};
  try {
    qv::emu::Scenario scenario = qv::emu::ParseScenario(text, "fuzz.toml", gScratch, context);
    FUZZ_CHECK(scenario.instructionBudget != 0, "accepted an instruction budget of 0");
  } catch (const qv::emu::InputError &error) {
    std::string_view message = error.what();
    FUZZ_CHECK(!message.empty() && message.find_first_of("\r\n") == std::string_view::npos,
               "InputError message is not one line: \"%s\"", error.what());
  } catch (const std::exception &error) {
    qv::fuzz::Finding("ParseScenario threw something other than InputError: %s", error.what());
  }
  return 0;
}
