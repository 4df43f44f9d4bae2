/*
 * Runs the firmware and a driver image under QEMU and turns what the machine left behind into a
 * QemuRun. RunOnQemu prepares a work directory with the encoded scenario and the firmware, starts
 * QEMU, and afterwards reads the debug console, the two UART files and QEMU's log from that
 * directory. The process's exit status and the firmware's own report together decide whether the
 * run is an error, which is thrown as InputError, or a result. For a Linux guest the console is
 * parsed as well and its tables are compared with the installed ones. WriteQemuSummary and
 * QemuJsonReport then only read the finished QemuRun.
 */
#include <Qemu/QemuRun.h>

#include <Machine/MemoryFaults.h>

#include <Contract/ReportChannel.h>
#include <Files/InputFile.h>
#include <Files/OutputFile.h>
#include <Firmware/FirmwareConfig.h>
#include <Firmware/ReportText.h>
#include <Firmware/ScenarioEncoder.h>
#include <Firmware/Status.h>
#include <Formats/PeImage.h>
#include <Loader/ImageLoader.h>
#include <Machine/Machine.h>
#include <Machine/Paths.h>
#include <Report/FromFirmware.h>
#include <Report/Report.h>
#include <Report/SummarySections.h>
#include <Text/HexText.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace qv::emu::qemu {

namespace {

// What QEMU wrote; a file it never created reads as empty.
std::string ReadText(const std::filesystem::path& path) {
  // With an error_code exists() does not throw, so a path that cannot be examined also reads as
  // empty.
  std::error_code ec;
  return std::filesystem::exists(path, ec) ? ReadInputText(path, InputKind::kRunOutput) : std::string();
}

std::string LowerHex(unsigned value) { return "0x" + HexDigits(value, HexCase::kLower); }

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  WriteOutputFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Removes a temporary directory when the run is over.
class WorkDir {
 public:
  // A directory the user named is created if needed and left in place; without one a fresh
  // temporary directory is made, and only that kind is marked for removal.
  explicit WorkDir(const std::optional<std::filesystem::path>& keep) {
    if (keep) {
      path_ = *keep;
      std::filesystem::create_directories(path_);
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-qemu-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so afterwards `pattern` holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw InputError(pattern + ": cannot make a temporary directory");
    }
    path_ = pattern;
    temporary_ = true;
  }
  ~WorkDir() {
    if (temporary_) {
      // The error is dropped because an exception leaving a destructor ends the program, and this
      // one also runs while an InputError is on its way out.
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  // A copy would remove the same directory a second time, while the other object still uses it.
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool temporary_ = false;
};

// Steps back one newline per requested line and returns what follows: for "a\nb\nc" and 2 it stops
// at index 1 and gives "b\nc". When no earlier newline is found, the whole text comes back.
std::string Tail(const std::string& text, size_t lines) {
  size_t pos = text.size();
  while (lines-- > 0 && pos > 0) {
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string::npos) return text;
  }
  return text.substr(pos + 1);
}

// The counterpart from the front, with the last newline included: for "a\nb\nc" and 2 the newlines
// are at 1 and 3, so it gives "a\nb\n". A text with too few newlines is returned whole.
std::string Head(const std::string& text, size_t lines) {
  size_t pos = 0;
  while (lines-- > 0 && pos != std::string::npos) {
    pos = text.find('\n', pos == 0 ? 0 : pos + 1);
  }
  return pos == std::string::npos ? text : text.substr(0, pos + 1);
}

// How long QEMU may take to open its gdb port before the run is given up.
constexpr auto kStubLimit = std::chrono::seconds(10);

}  // namespace

// Only builds the arguments; RunOnQemu has to put scenario.bin, firmware.bin and, for a guest,
// cmdline.txt into `dir` before QEMU starts. The order of the two -serial options matters, as QEMU
// gives the first to COM1 and the second to COM2. The exit port's size is a decimal number placed
// after "0x0", so it must stay a single digit: 10 would be read as hex 16.
std::vector<std::string> QemuCommandLine(const QemuOptions& options, const std::filesystem::path& dir) {
  // -display none and -vga none rather than -nographic: with -nographic
  // QEMU asks the legacy BIOS to use COM1 as its console, and its banner
  // would land in the serial file ahead of the image's text.
  std::vector<std::string> command = {options.qemu.string(),
                                      "-machine",
                                      "q35",
                                      "-m",
                                      options.guest ? kGuestMemory : "128M",
                                      "-display",
                                      "none",
                                      "-vga",
                                      "none",
                                      "-monitor",
                                      "none",
                                      "-net",
                                      "none",
                                      "-no-reboot",
                                      "-serial",
                                      "file:" + (dir / "uart-3f8.txt").string(),
                                      "-serial",
                                      "file:" + (dir / "uart-2f8.txt").string(),
                                      "-chardev",
                                      "file,id=debugcon,path=" + (dir / "debugcon.bin").string(),
                                      "-device",
                                      "isa-debugcon,iobase=" + LowerHex(contract::kDebugConsolePort) + ",chardev=debugcon",
                                      "-device",
                                      "isa-debug-exit,iobase=" + LowerHex(contract::kDebugExitPort) + ",iosize=0x0" +
                                          std::to_string(contract::kDebugExitPortBytes)};
  for (const auto& device : options.devices) {
    command.insert(command.end(), {"-device", device});
  }
  for (const auto& table : options.acpiTables) {
    command.insert(command.end(), {"-acpitable", "file=" + table.string()});
  }
  // The multiboot modules: the scenario, then a Linux guest's kernel,
  // initrd and command line (FirmwareCore/Guest/LinuxBoot.h).
  std::string modules = (dir / "scenario.bin").string();
  // QEMU splits this list at commas, which is why RunOnQemu refuses paths that contain one.
  if (options.guest) {
    modules += "," + options.guest->kernel.string() + "," + options.guest->initrd.string() + "," +
               (dir / "cmdline.txt").string();
  }
  command.insert(command.end(), {"-kernel", (dir / "firmware.bin").string(), "-initrd", modules});
  return command;
}

// For the kernel and the initrd separately, an argument wins over the scenario's setting, and that
// over the default directory, so one may be replaced without the other. Extra command-line text is
// added after the fixed part and does not replace it. Whether the files exist is checked later, in
// RunOnQemu.
LinuxGuest ChooseLinuxGuest(const QemuPlan& plan, const std::string& kernel, const std::string& initrd,
                            const std::string& append) {
  const QemuMachineConfig& q = plan.scenario.qemu;
  LinuxGuest guest;
  guest.kernel = !kernel.empty() ? std::filesystem::path(kernel) : q.kernel.value_or(LinuxGuestDir() / "vmlinuz");
  guest.initrd =
      !initrd.empty() ? std::filesystem::path(initrd) : q.initrd.value_or(LinuxGuestDir() / "initramfs.cpio");
  guest.commandLine = append.empty() ? kGuestCommandLine : std::string(kGuestCommandLine) + " " + append;
  return guest;
}

QemuRun RunOnQemu(const QemuPlan& plan, const QemuOptions& options) {
  // Declared first so that it is destroyed last: a temporary directory stays until everything has
  // been read from it, and it also goes when something below throws.
  WorkDir work(options.workDir);
  const auto& dir = work.Path();
  // The module list and -acpitable both use commas as separators, so a comma in a path would be
  // taken as the start of another item.
  auto noComma = [](const std::filesystem::path& path, const char* what) {
    if (path.string().find(',') != std::string::npos) {
      throw InputError(path.string() + ": QEMU's " + what + " cannot take a name with a comma");
    }
  };
  noComma(dir, "module list");
  for (const auto& table : options.acpiTables) {
    noComma(table, "-acpitable");
    if (!std::filesystem::is_regular_file(table)) {
      throw InputError(table.string() + ": ACPI table file not found");
    }
  }
  // Checked here so that a missing or empty guest file is reported by name before QEMU is started.
  if (options.guest) {
    for (const auto* file : {&options.guest->kernel, &options.guest->initrd}) {
      noComma(*file, "module list");
      if (!std::filesystem::is_regular_file(*file) || std::filesystem::file_size(*file) == 0) {
        throw InputError(file->string() + ": " + (file == &options.guest->kernel ? "kernel" : "initrd") +
                         " not found or empty (the build fetches the default ones: scripts/fetch-linux.sh)");
      }
    }
    WriteOutputFile(dir / "cmdline.txt", options.guest->commandLine);
  }
  std::vector<uint8_t> image = ReadInputFile(plan.image, InputKind::kImage);
  FirmwareRunInputs inputs;
  inputs.platform = FirmwarePlatform::kQemuQ35;
  // Inputs hold pointers to the plan's configuration and to the image bytes, so both must stay
  // alive and unchanged until EncodeScenario has run.
  inputs.config = &plan.scenario.firmware;
  inputs.image = &image;
  // The same places as on the emulator, so both machines' reports agree.
  auto parsed = formats::ParsePe(formats::MakeSpan(image.data(), image.size()));
  std::optional<DispatchPlan> dispatch;
  if (plan.scenario.firmware.dispatch) {
    dispatch = PlanDispatch(plan.scenario.firmware, image, MachineMap::kImageBase, MachineMap::kImageMaxSize);
  }
  // An image whose headers cannot be parsed does not stop the run here; its preferred base is
  // passed as 0.
  inputs.imageBase = ChooseLoadBase(parsed ? parsed.value().imageBase : 0,
                                    dispatch ? dispatch->bases[dispatch->subject] : MachineMap::kImageBase,
                                    MachineMap::kImageAlternateBase);
  // The chosen base goes back into the dispatch plan, so that the plan and `imageBase` name the
  // same address for the subject image.
  if (dispatch) {
    dispatch->bases[dispatch->subject] = inputs.imageBase;
    inputs.dispatch = dispatch;
  }
  inputs.imageStackTop = MachineMap::kStackTop;
  inputs.cmosPrintLevel = plan.cmosPrintLevel;
  inputs.cmosBytes = plan.cmosBytes;
  inputs.guards = options.guards;
  WriteBytes(dir / "scenario.bin", EncodeScenario(inputs));
  // A kept work directory may still hold the copy of an earlier run, and copy_file fails on an
  // existing target unless told to overwrite it.
  std::filesystem::copy_file(options.firmware, dir / "firmware.bin", std::filesystem::copy_options::overwrite_existing);

  QemuRun run;
  run.command = QemuCommandLine(options, dir);
  std::function<void()> started;
  if (options.gdb) {
    // Both machines load the image where the scenario's encoding says.
    ImageSummary image;
    image.base = inputs.imageBase;
    image.preferredBase = parsed ? parsed.value().imageBase : 0;
    gdb::Endpoint endpoint = ReserveEndpoint(options.gdb->endpoint);
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" and 1234
    // become "tcp:[::1]:1234". The -S that follows holds the guest's processors until gdb lets
    // them run.
    std::string host = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
    run.command.insert(run.command.end(), {"-gdb", "tcp:" + host + ":" + std::to_string(endpoint.port), "-S"});
    // RunProcess calls this after the enclosing block has ended, so the block's locals `image` and
    // `endpoint` are copied; `options` belongs to the caller and outlives the call.
    started = [&options, image, endpoint] {
      auto deadline = std::chrono::steady_clock::now() + kStubLimit;
      // Asks every 20 ms until the port listens. The commands are written and announced only after
      // that, so a gdb started from them finds something to connect to.
      while (!PortListening(endpoint.port)) {
        if (std::chrono::steady_clock::now() > deadline) {
          throw InputError("QEMU did not open its gdb stub on port " + std::to_string(endpoint.port));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::string commands = GdbCommands(options.gdb->symbols, image.base, image.preferredBase, endpoint);
      WriteOutputFile(options.gdb->commandsFile, commands);
      if (options.announce != nullptr) {
        *options.announce << "QEMU waits for gdb; its commands (also in " << options.gdb->commandsFile.string()
                          << "):\n"
                          << commands << std::flush;
      }
    };
  }
  // No stop condition is passed, so apart from its own exit only the time limit ends QEMU. Its
  // output files are read after this returns, when nothing writes to them any more.
  run.process = RunProcess(run.command, dir / "qemu.log", options.limit, {}, started);
  run.qemuLog = ReadText(dir / "qemu.log");
  std::string debugConsole = ReadText(dir / "debugcon.bin");
  std::array<std::string, 2> uart = {ReadText(dir / "uart-3f8.txt"), ReadText(dir / "uart-2f8.txt")};

  FirmwareReportReader reader("QEMU debug console");
  reader.Bytes(std::span(reinterpret_cast<const uint8_t*>(debugConsole.data()), debugConsole.size()));
  // Written before the checks below, so a kept directory has the readable report even when one of
  // them throws.
  if (options.workDir) {
    WriteOutputFile(dir / "report.txt", RenderReport(reader.Records()));
  }
  // A Linux guest ends the run itself (poweroff: status 0) after the
  // firmware's report is complete.
  const int reportComplete = contract::QemuExitStatus(contract::ExitCode::kReportComplete);
  // The isa-debug-exit device ends QEMU with (code << 1) | 1, while a guest that powers off ends
  // it with 0. The low status counts as a hand-off only if the firmware's report was complete;
  // otherwise the next check rejects it.
  bool handedOff = options.guest && run.process.exited && run.process.exitStatus < reportComplete &&
                   reader.SoFar().complete;
  // A signal or a status below the firmware's own means that QEMU stopped by itself, so the end of
  // its log is quoted as the reason. Runs killed at the time limit are left to the checks further
  // down.
  if (!run.process.timedOut && !handedOff && (!run.process.exited || run.process.exitStatus < reportComplete)) {
    throw InputError("QEMU ended without the firmware's report (status " + std::to_string(run.process.exitStatus) +
                     "): " + Tail(run.qemuLog, 3));
  }
  // Quotes only the rest of that line; if no newline follows, find gives npos and substr takes
  // everything to the end.
  if (size_t at = debugConsole.find(contract::kLinuxErrorPrefix); options.guest && at != std::string::npos) {
    std::string why = debugConsole.substr(at + std::strlen(contract::kLinuxErrorPrefix));
    throw InputError("the firmware could not hand off to Linux: " + why.substr(0, why.find('\n')));
  }
  // Without the start of a report there is nothing to show, so this is an error. A run killed
  // later still becomes a result, with a stop message if its report was incomplete.
  if (run.process.timedOut && !reader.SoFar().started) {
    throw InputError("QEMU did not start the firmware within " + std::to_string(options.limit.count()) + " ms");
  }
  run.report = reader.Report();
  if (run.report.firmwareError) {
    throw InputError("the firmware refused the run: " + *run.report.firmwareError);
  }
  // A run past its report (a Linux guest) or killed after it ended with a
  // complete report; one killed before that did not.
  MachineEnd end;
  if (handedOff || (run.process.timedOut && run.report.complete)) {
    end.exitCode = static_cast<uint32_t>(contract::ExitCode::kReportComplete);
  } else if (run.process.timedOut) {
    end.message = "killed at the time limit of " + std::to_string(options.limit.count()) + " ms before " +
                  (run.report.status ? "the calls after the entry were made" : "the image returned");
  } else {
    // Shifting drops the low bit the exit device adds: status 33 gives code 16.
    end.exitCode = static_cast<uint32_t>(run.process.exitStatus >> 1);  // QemuExitStatus
  }
  // Fills the result from the firmware's report. The assignments that follow add what this side
  // knows, such as paths, guards and UART text, and UnfiredFailures reads `result.calls`, so it
  // has to stay after this.
  ApplyFirmwareReport(run.report, end, run.result);
  ApplyReportedMemoryFault(run.report, run.result);
  run.result.guards = options.guards.on;
  // `uart` is empty from here on; the guest's report is therefore parsed from `result.uartText`.
  run.result.uartText = std::move(uart);
  run.result.scenarioPath = plan.scenarioPath;
  run.result.image.path = plan.image.string();
  run.result.entryTpl = plan.scenario.firmware.entryTpl;
  // With no status the image never returned, so it has no exit TPL of its own; using the entry TPL
  // means no change is shown.
  if (!run.result.status) {
    run.result.exitTpl = run.result.entryTpl;
  }
  run.result.unfiredFailures = UnfiredFailures(plan.scenario.firmware.failures, run.result.calls);
  // A fault or an unfinished report means the hand-off cannot be taken for granted, so the console
  // is not searched. If it is searched and holds no begin line, `os` stays empty while
  // `guestStarted` is true, which the summary uses to say that Linux gave no report.
  if (options.guest && run.report.complete && !run.report.fault) {
    run.guestStarted = true;
    run.os = ParseOsReport(run.result.uartText[0]);
    if (run.os) {
      run.verdicts = CompareWithOs(run.report.tables, *run.os);
    }
  }
  run.result.afterEntryCalls = plan.scenario.firmware.afterEntry;
  KeepEntryStatus(run.report, run.result);
  return run;
}

// Prints the machine first, then the image, the UART text and the result sections, and the guest's
// part last. Sections are drawn from `run.result` where possible, so they read like those of an
// emulator run.
void WriteQemuSummary(const QemuRun& run, std::ostream& out) {
  const RunResult& r = run.result;
  out << "Machine: QEMU q35 (" << run.command.front() << "), " << run.process.seconds << " s; PCI Express window "
      << HexAddress(board::kPciExpressBase) << " (0:0.0 reads " << HexAddress(run.report.pciExpressId)
      << "), CMOS print level " << HexAddress(run.report.cmosPrintLevel) << "\n";
  WriteImageLine(r, out);
  out << "Scenario " << r.scenarioPath << "\n";
  for (unsigned i = 0; i < 2; ++i) {
    // Applies only when the guest's report was parsed; otherwise COM1 is printed in full, as COM2
    // is.
    if (i == 0 && run.os) {
      // COM1 goes on with Linux's console; the summary keeps to the driver's part.
      std::string before(BeforeLinux(r.uartText[0]));
      WriteUartText(kUartNames[i], before, out);
      out << "(then Linux's console: " << r.uartText[0].size() - before.size()
          << " bytes, in the JSON report's uart and --work-dir's uart-3f8.txt)\n";
      continue;
    }
    WriteUartText(kUartNames[i], r.uartText[i], out);
  }
  WriteDispatch(r, out);
  out << "\n";
  WriteEntryResult(r, out);
  WriteAcpiTables(r, out);
  WriteImageHandleProtocols(r, out);
  WriteAfterEntryCalls(r, out);
  WriteAssertionReports(r, out);
  WriteBreakpoints(r, /*timed=*/false, out);
  WriteInjectedFailures(r, out);
  WritePoolLeaks(r, out);
  WriteFirmwareNotes(r, out);
  WriteTplChange(r, out);
  if (run.os) {
    WriteOsSummary(*run.os, run.verdicts, out);
  } else if (run.guestStarted) {
    // From the kernel's panic line when it has one, else the console's end.
    const std::string& com1 = r.uartText[0];
    // Searching from the back picks the last panic in the text.
    size_t panic = com1.rfind("Kernel panic - ");
    // Goes back to the newline before the panic so that its time stamp is shown too. If the panic
    // is on the first line this is npos, and from + 1 wraps to 0, the start of the text.
    size_t from = panic == std::string::npos ? std::string::npos : com1.rfind('\n', panic);
    std::string lines = panic == std::string::npos ? Tail(com1, 8) : Head(com1.substr(from + 1), 2);
    out << "\nLinux gave no report; " << (panic == std::string::npos ? "the last lines of COM1" : "it panicked")
        << ":\n" << Printable(lines);
    // Ends the section on a fresh line without adding a blank one when the quoted text already
    // closes with a newline.
    if (!lines.empty() && lines.back() != '\n') out << "\n";
  }
}

nlohmann::json QemuJsonReport(const QemuRun& run) {
  nlohmann::json j = JsonReport(run.result, Observer::kQemu);
  j["machine"] = "qemu-q35";
  // The exit status is null when QEMU was ended by a signal, as the number would mean nothing
  // then.
  j["qemu"] = {{"command", run.command},
               {"exit_status", run.process.exited ? nlohmann::json(run.process.exitStatus) : nlohmann::json(nullptr)},
               {"timed_out", run.process.timedOut},
               {"seconds", run.process.seconds},
               {"pcie_window_id", run.report.pciExpressId},
               {"cmos_print_level", run.report.cmosPrintLevel}};
  // The key is left out altogether when there is no guest report, so its presence tells a reader
  // that one was parsed.
  if (run.os) {
    j["linux"] = OsJson(*run.os, run.verdicts);
  }
  return j;
}

}  // namespace qv::emu::qemu
