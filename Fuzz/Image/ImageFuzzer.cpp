// fuzz_Image: the image fuzzed on the emulator as a plain libFuzzer target,
// the binary a distributed fuzzing service runs as it is. libFuzzer's own
// main runs it, so every libFuzzer mode works as for any target, and it
// needs no subcommand: it boots the base scenario fuzz_Image.toml beside
// itself, whose ${build} is this folder (the image, Firmware.bin and
// Boards/sample.fv lie here too). Inputs decode as for `quorvalin-emu fuzz`
// (Emulator/Fuzz/InputDecoder.h); a finding is a crash (FuzzSession.h),
// and `quorvalin-emu fuzz --image IMAGE -- crash-FILE` turns its input into
// a scenario that `run` replays.
#include <Fuzz/FuzzSession.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

qv::emu::fuzz::FuzzSession* gSession = nullptr;

void PrintFigures() {
  const double seconds = gSession->Seconds();
  std::printf("fuzz_Image: %" PRIu64 " executions in %.1f s (%.0f exec/s), %" PRIu64
              " guest blocks of the image covered\n",
              gSession->Executions(), seconds,
              seconds > 0 ? static_cast<double>(gSession->Executions()) / seconds : 0.0,
              gSession->Coverage().BlocksCovered());
  std::fflush(stdout);
}

}  // namespace

// libFuzzer calls this before it reads its flags: the defaults go in front
// of the given ones, which win.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<std::string> words;
  static std::vector<char*> args;
  words.assign(*argv, *argv + *argc);
  words.insert(words.begin() + 1, qv::emu::fuzz::kLibFuzzerDefaults.begin(),
               qv::emu::fuzz::kLibFuzzerDefaults.end());
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(words.size());
  *argv = args.data();
  try {
    qv::emu::RunInputs in =
        qv::emu::LoadRunInputs("", (qv::emu::ExecutableDir() / "fuzz_Image.toml").string());
    gSession = new qv::emu::fuzz::FuzzSession(in, qv::emu::fuzz::kDefaultBudget);
  } catch (const qv::emu::InputError& e) {
    std::fprintf(stderr, "fuzz_Image: %s\n", e.what());
    std::exit(2);
  }
  std::atexit(PrintFigures);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::emu::fuzz::FuzzSession::Execution e = gSession->Run({data, size});
  if (e.finding) qv::emu::fuzz::CrashOn(*e.finding);
  return 0;
}
