/*
 * Boots the image once under QEMU and reports the run as the emulator's own command would. The
 * parse callback fills the options and calls RunQemuCommand, which turns the scenario into a plan,
 * lets the command line override parts of it, and gathers the QEMU settings beside it. After
 * RunOnQemu returns, faults and breakpoints get their source locations, and only then are the
 * summary and the JSON report written. The exit code is settled last, so a failed guest still
 * leaves its report.
 */
#include <Cli/QemuCommand.h>

#include <Cli/BootOptions.h>
#include <Files/OutputFile.h>
#include <Machine/Paths.h>
#include <Qemu/QemuRun.h>
#include <Report/Report.h>
#include <Timeline/FaultLocation.h>
#include <Timeline/FunctionTracer.h>

#include <iostream>
#include <memory>

namespace qv::emu {

namespace {

struct QemuCommandOptions : BootOptions {
  std::string firmware;
  std::string workDir;
  unsigned timeoutSeconds = 60;
  // Kept apart from the value because 60 may be the default or may have been typed, and the two
  // differ once --gdb is given.
  bool timeoutGiven = false;
  std::string gdbCommands = "quorvalin-qemu.gdb";
  bool bootLinux = false;
  std::string kernel;
  std::string initrd;
  std::string append;
};

// A Linux guest that never gave its report ends the command as a hang would.
constexpr int kExitGuestFailed = 3;

// Without --timeout, a run that waits for gdb is not cut short.
constexpr unsigned kDebugTimeoutSeconds = 24 * 3600;

int RunQemuCommand(const QemuCommandOptions& o) {
  // A named scenario wins; --dispatch picks the file only when none is named.
  std::filesystem::path scenarioPath = !o.scenario.empty() ? std::filesystem::path(o.scenario)
                                       : o.dispatch        ? DefaultDispatchScenarioPath()
                                                           : DefaultScenarioPath();
  qemu::QemuPlan plan = qemu::PlanQemuRun(scenarioPath, DefaultContext(), DefaultImagePath());
  // The flag can turn dispatching on but not off: a scenario that already asks for it keeps it.
  plan.scenario.firmware.dispatch = plan.scenario.firmware.dispatch || o.dispatch;
  // Must come before the gdb settings and the debug link below, which both derive their file from
  // plan.image.
  if (!o.image.empty()) {
    plan.image = o.image;
  }
  qemu::QemuOptions options;
  options.firmware = o.firmware.empty() ? FirmwarePath() : std::filesystem::path(o.firmware);
  // Tested before QEMU is looked for, so a build lacking the firmware gets this message first; a
  // directory of that name is refused as well.
  if (!std::filesystem::is_regular_file(options.firmware)) {
    throw InputError(options.firmware.string() + ": firmware binary not found (build the FirmwareBinary target)");
  }
  options.qemu = qemu::FindQemu();
  // Without --gdb the limit is 60 s or what --timeout says; --gdb alone gives 86400 s; --gdb with
  // --timeout 30 gives 30 s.
  options.limit = std::chrono::seconds(o.gdb.empty() || o.timeoutGiven ? o.timeoutSeconds : kDebugTimeoutSeconds);
  if (!o.gdb.empty()) {
    options.gdb = qemu::QemuGdbOptions{gdb::ParseEndpoint(o.gdb), o.gdbCommands, qemu::DebugImageFor(plan.image)};
    options.announce = &std::cout;
  }
  // Assigned only when given, so that otherwise the default of QemuOptions stands.
  if (!o.workDir.empty()) {
    options.workDir = o.workDir;
  }
  options.guards = o.guards;
  options.devices = plan.scenario.qemu.devices;
  options.acpiTables = plan.scenario.qemu.acpiTables;
  // Refused rather than ignored, so a forgotten --boot-linux does not pass for a Linux run.
  if (!o.bootLinux && (!o.kernel.empty() || !o.initrd.empty() || !o.append.empty())) {
    throw InputError("--kernel, --initrd and --append need --boot-linux");
  }
  // Without the flag `guest` stays unset, and the check for a missing Linux report at the end is
  // skipped.
  if (o.bootLinux) {
    options.guest = qemu::ChooseLinuxGuest(plan, o.kernel, o.initrd, o.append);
  }

  qemu::QemuRun run = qemu::RunOnQemu(plan, options);
  // Faults and breakpoints placed on the host, from the debug link beside
  // the image, as on the emulator.
  std::filesystem::path debug = plan.image;
  debug.replace_extension(".debug.efi");
  // The symbols are loaded only when there is something to locate. A missing debug link is no
  // error here: the run is then reported without source locations.
  if ((run.result.memoryFault || !run.result.breakpoints.empty()) && std::filesystem::exists(debug)) {
    const SymbolTable symbols =
        LoadSymbolsFor(debug.string(), ReadInputFile(plan.image, InputKind::kImage), plan.image.string());
    // Done before the summary and the report, which read the same run.
    LocateRunFault(run.result, symbols);
    LocateBreakpoints(run.result, symbols);
  }
  qemu::WriteQemuSummary(run, std::cout);
  if (!o.report.empty()) {
    WriteOutputFile(o.report, JsonDocument(qemu::QemuJsonReport(run), 2));
  }
  // The image's own failure goes first, so a run that faulted is not also blamed on a silent
  // Linux.
  if (run.result.ExitCode() != 0) {
    std::cerr << "quorvalin-emu qemu: " << run.result.stopMessage << "\n";
    return run.result.ExitCode();
  }
  // `os` is empty when no report began, and present but not `ended` when it broke off, hence the
  // two messages.
  if (options.guest && (!run.os || !run.os->ended)) {
    std::cerr << "quorvalin-emu qemu: Linux " << (run.os ? "stopped in the middle of its report" : "did not report")
              << " (its console is in --work-dir's uart-3f8.txt)\n";
    return kExitGuestFailed;
  }
  return 0;
}

}  // namespace

void AddQemuCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<QemuCommandOptions>();
  CLI::App* cmd = app.add_subcommand(
      "qemu", "Run the driver image on QEMU's q35 machine with the same firmware (the scenario keys q35 can take)");
  AddBootOptions(*cmd, *options,
                 "start QEMU stopped with its gdb stub on [HOST:]PORT (HOST defaults to 127.0.0.1)");
  cmd->add_option("--firmware", options->firmware, "the firmware binary (default: Firmware.bin beside this program)")->type_name("FILE");
  cmd->add_option("--work-dir", options->workDir, "keep QEMU's files (UARTs, debug console, log) in DIR")->type_name("DIR");
  cmd->add_option("--timeout", options->timeoutSeconds,
                  "kill QEMU after this many seconds (default 60; with --gdb, no limit)")
      ->check(CLI::Range(1u, 3600u));
  cmd->add_option("--gdb-commands", options->gdbCommands,
                  "write the gdb commands that place the symbols to FILE (default quorvalin-qemu.gdb)")->type_name("FILE");
  cmd->add_flag("--boot-linux", options->bootLinux,
                "after the image, hand the machine to Linux and report what it made of the tables (docs/qemu.md)");
  cmd->add_option("--kernel", options->kernel, "with --boot-linux: the kernel (a bzImage; default: the build's)")->type_name("FILE");
  cmd->add_option("--initrd", options->initrd, "with --boot-linux: the initrd (default: the build's initramfs)")->type_name("FILE");
  cmd->add_option("--append", options->append, "with --boot-linux: more for the kernel's command line")->type_name("TEXT");
  // The count is known only after parsing, so it is taken here and not at registration. `cmd` is a
  // plain pointer that `app` owns, and `app` is alive while its callbacks run.
  cmd->callback([cmd, options, &exitCode] {
    options->timeoutGiven = cmd->count("--timeout") > 0;
    exitCode = RunQemuCommand(*options);
  });
}

}  // namespace qv::emu
