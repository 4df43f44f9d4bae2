// quorvalin-emu: runs the driver image on an emulated DXE firmware and
// board; builds and lists firmware volumes; measures boots.
#include <Cli/Commands.h>
#include <Firmware/FirmwareConfig.h>
#include <Fuzz/FuzzLoop.h>

#ifdef QV_HAVE_QEMU_COMMAND
#include <Cli/QemuCommand.h>
#endif

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  // An inner process of libFuzzer's parallel modes, started by `fuzz`.
  std::vector<std::string> inner;
  // These pointers lead into the strings of `inner`, so both vectors live outside the `if` and
  // last until parsing is over. The pointers are taken only once `inner` has its final contents,
  // as moving or growing it later could leave them dangling.
  std::vector<char*> innerArgv;
  if (auto line = qv::emu::fuzz::InnerCommandLine(argc, argv)) {
    inner = std::move(*line);
    for (std::string& word : inner) innerArgv.push_back(word.data());
    innerArgv.push_back(nullptr);
    // Counts the words only, not the null pointer that ends the array, just as for a normal argv.
    argc = static_cast<int>(inner.size());
    argv = innerArgv.data();
  }
  CLI::App app{"Quorvalin board emulator"};
  app.set_version_flag("--version", "quorvalin-emu " QV_VERSION);
  app.require_subcommand(1);
  // Stays 0 unless a subcommand's callback sets it during parsing.
  int exitCode = 0;
  qv::emu::AddRunCommand(app, exitCode);
  qv::emu::AddVolumeCommands(app, exitCode);
  qv::emu::AddBenchCommand(app, exitCode);
  qv::emu::AddServicesCommand(app, exitCode);
  qv::emu::AddCoverageCommand(app, exitCode);
  qv::emu::AddFuzzCommand(app, exitCode);
#ifdef QV_HAVE_SWEEP_COMMAND
  qv::emu::AddSweepCommand(app, exitCode);
#endif
#ifdef QV_HAVE_QEMU_COMMAND
  qv::emu::AddQemuCommand(app, exitCode);
#endif
  // An empty filter makes CLI11 return every registered subcommand; without an argument it would
  // return only the parsed ones. This therefore has to come after the Add calls.
  auto known = [&](const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands({})) {
      if (sub->get_name() == name) return true;
    }
    return false;
  };
  // Answers a mistyped command with the list of known ones before CLI11 sees it. Words that start
  // with '-' are left to the parser, which handles options such as --version.
  if (argc >= 2 && argv[1][0] != '-' && !known(argv[1])) {
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({})) {
      names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    std::string word = argv[1];
    // A 45-character word is cut to its first 40 characters plus "...".
    if (word.size() > 40) {
      word = word.substr(0, 40) + "...";
    }
    std::cerr << qv::emu::InputError("quorvalin-emu: unknown command \"" + word + "\" (commands: " + names + ")").what()
              << "\n";
    return 2;
  }
  // Every message names the command it comes from: "quorvalin-emu run: ...".
  const std::string prefix = argc >= 2 && known(argv[1]) ? "quorvalin-emu " + std::string(argv[1]) : "quorvalin-emu";
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // The help and version exceptions derive from CLI::ParseError, so their handlers must come
    // first, or asking for help would exit with 2.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    // Keeps the message on one line after the prefix.
    for (char& c : what) {
      if (c == '\n') c = ' ';
    }
    std::cerr << prefix << ": " << what << "\n";
    return 2;
  } catch (const qv::emu::InputError& e) {
    std::cerr << prefix << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << prefix << ": internal error: " << e.what() << "\n";
    return 4;
  }
  return exitCode;
}
