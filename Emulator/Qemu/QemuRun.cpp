#include <Qemu/QemuRun.h>

#include <Firmware/FirmwareConfig.h>
#include <Firmware/Status.h>
#include <Report/Report.h>
#include <Report/SummarySections.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qv::emu::qemu {

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw InputError(path.string() + ": cannot write");
  }
}

// Removes a temporary directory when the run is over.
class WorkDir {
 public:
  explicit WorkDir(const std::optional<std::filesystem::path>& keep) {
    if (keep) {
      path_ = *keep;
      std::filesystem::create_directories(path_);
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-qemu-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw InputError(pattern + ": cannot make a temporary directory");
    }
    path_ = pattern;
    temporary_ = true;
  }
  ~WorkDir() {
    if (temporary_) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool temporary_ = false;
};

std::string Tail(const std::string& text, size_t lines) {
  size_t pos = text.size();
  while (lines-- > 0 && pos > 0) {
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string::npos) return text;
  }
  return text.substr(pos + 1);
}

}  // namespace

std::vector<std::string> QemuCommandLine(const QemuOptions& options, const std::filesystem::path& dir,
                                         const QemuPlan& plan) {
  std::string modules = (dir / "image.efi").string();
  for (size_t i = 0; i < plan.volumes.size(); ++i) {
    modules += "," + (dir / ("volume" + std::to_string(i) + ".fv")).string();
  }
  // -display none and -vga none rather than -nographic: with -nographic
  // QEMU asks the legacy BIOS to use COM1 as its console, and its banner
  // would land in the serial file ahead of the image's text.
  return {options.qemu.string(),
          "-machine", "q35",
          "-m", "128M",
          "-display", "none", "-vga", "none", "-monitor", "none", "-net", "none",
          "-no-reboot",
          "-serial", "file:" + (dir / "uart-3f8.txt").string(),
          "-serial", "file:" + (dir / "uart-2f8.txt").string(),
          "-chardev", "file,id=debugcon,path=" + (dir / "debugcon.txt").string(),
          "-device", "isa-debugcon,iobase=0x402,chardev=debugcon",
          "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
          "-kernel", (dir / "loader.bin").string(),
          "-append", "qv-scenario " + plan.loaderArguments,
          "-initrd", modules};
}

QemuRun RunOnQemu(const QemuPlan& plan, const QemuOptions& options) {
  WorkDir work(options.workDir);
  const auto& dir = work.Path();
  if (dir.string().find(',') != std::string::npos) {
    throw InputError(dir.string() + ": QEMU's module list cannot take a directory name with a comma");
  }
  std::filesystem::copy_file(options.loader, dir / "loader.bin", std::filesystem::copy_options::overwrite_existing);
  WriteBytes(dir / "image.efi", ReadFileBytes(plan.image, "image"));
  for (size_t i = 0; i < plan.volumes.size(); ++i) {
    WriteBytes(dir / ("volume" + std::to_string(i) + ".fv"), plan.volumes[i].bytes);
  }

  QemuRun run;
  run.command = QemuCommandLine(options, dir, plan);
  run.process = RunProcess(run.command, dir / "qemu.log", options.limit);
  run.qemuLog = ReadText(dir / "qemu.log");
  std::string debugConsole = ReadText(dir / "debugcon.txt");
  std::array<std::string, 2> uart = {ReadText(dir / "uart-3f8.txt"), ReadText(dir / "uart-2f8.txt")};

  if (!run.process.timedOut && (!run.process.exited || run.process.exitStatus < kQemuExitReportComplete)) {
    throw InputError("QEMU ended without the loader's report (status " + std::to_string(run.process.exitStatus) +
                     "): " + Tail(run.qemuLog, 3));
  }
  if (run.process.timedOut && debugConsole.find("qv-report begin") == std::string::npos) {
    throw InputError("QEMU did not start the loader within " + std::to_string(options.limit.count()) + " ms");
  }
  run.report = ParseLoaderReport(debugConsole);
  if (run.report.loaderError) {
    throw InputError("QEMU loader: " + *run.report.loaderError);
  }
  run.result = ToRunResult(run.report, std::move(uart));
  run.result.scenarioPath = plan.scenarioPath;
  run.result.image.path = plan.image.string();
  run.result.unfiredFailures = UnfiredFailures(plan.failures, run.result.calls);
  if (run.process.timedOut && !run.result.status) {
    run.result.stop = StopKind::Hang;
    run.result.stopMessage = "killed at the time limit of " + std::to_string(options.limit.count()) +
                             " ms before the image returned";
  }
  return run;
}

void WriteQemuSummary(const QemuRun& run, std::ostream& out) {
  const RunResult& r = run.result;
  out << "Machine: QEMU q35 (" << run.command.front() << "), " << run.process.seconds << " s; PCI Express window "
      << HexAddress(0x80000000) << " (0:0.0 reads " << HexAddress(run.report.pciExpressId) << "), CMOS print level "
      << HexAddress(run.report.cmosPrintLevel) << "\n";
  WriteImageLine(r, out);
  out << "Scenario " << r.scenarioPath << "\n";
  for (unsigned i = 0; i < 2; ++i) {
    WriteUartText(kUartNames[i], r.uartText[i], out);
  }
  out << "\n";
  if (r.status) {
    out << "Entry returned " << StatusName(*r.status) << " (" << HexAddress(*r.status) << ")\n";
  } else {
    out << "Entry did not return: " << r.stopMessage << "\n";
  }
  WriteAcpiTables(r, out);
  WriteImageHandleProtocols(r, out);
  WriteAssertionReports(r, out);
  out << "\nBreakpoints: " << r.breakpoints.size() << "\n";
  for (const auto& b : r.breakpoints) out << "  int3 at " << HexAddress(b.address) << "\n";
  WritePoolLeaks(r, out);
  if (!r.notes.empty()) {
    out << "\nLoader notes: " << r.notes.size() << "\n";
    for (const auto& n : r.notes) out << "  " << n.text << "\n";
  }
  WriteTplChange(r, out);
}

nlohmann::json QemuJsonReport(const QemuRun& run) {
  nlohmann::json j = JsonReport(run.result);
  // What only the emulator's clock and bus can see.
  for (const char* key : {"uart_busy_us", "signals", "io_accesses", "mmio_accesses", "emulated_us", "guest_instructions",
                          "max_stack_bytes", "pool_peak_bytes", "pool_peak_buffers", "pool_allocations"}) {
    j.erase(key);
  }
  for (auto& hit : j["breakpoint_hits"]) {
    hit.erase("time_us");
  }
  j["machine"] = "qemu-q35";
  j["qemu"] = {{"command", run.command},
               {"exit_status", run.process.exited ? nlohmann::json(run.process.exitStatus) : nlohmann::json(nullptr)},
               {"timed_out", run.process.timedOut},
               {"seconds", run.process.seconds},
               {"pcie_window_id", run.report.pciExpressId},
               {"cmos_print_level", run.report.cmosPrintLevel}};
  return j;
}

}  // namespace qv::emu::qemu
