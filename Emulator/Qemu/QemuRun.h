// One run of the image on QEMU's q35 machine: the loader, the image and the
// volumes as multiboot modules, both UARTs and the debug console to files,
// isa-debug-exit for the end, a time limit; then the loader's report read
// back into the emulator's RunResult.
#pragma once

#include <Qemu/LoaderReport.h>
#include <Qemu/QemuGdb.h>
#include <Qemu/QemuProcess.h>
#include <Qemu/QemuScenario.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::emu::qemu {

struct QemuOptions {
  std::filesystem::path loader;                 // QemuLoader.bin
  std::filesystem::path qemu;                   // qemu-system-x86_64
  std::chrono::milliseconds limit{60'000};
  std::optional<std::filesystem::path> workDir; // keep the files here; else a temporary directory
  // With gdb: a first, short run learns where the loader puts the image;
  // then QEMU starts stopped with its gdb stub, and the gdb commands go to
  // the file and to `announce` once the stub listens.
  std::optional<QemuGdbOptions> gdb;
  std::ostream* announce = nullptr;
};

struct QemuRun {
  RunResult result;
  LoaderReport report;
  ProcessResult process;
  std::vector<std::string> command;
  std::string qemuLog;  // QEMU's own stdout and stderr
};

// QEMU's exit status for the loader's isa-debug-exit codes (value << 1 | 1).
inline constexpr int kQemuExitReportComplete = 33;
inline constexpr int kQemuExitFault = 35;
inline constexpr int kQemuExitLoaderError = 37;

// The QEMU command line for a run whose files are in `dir`.
std::vector<std::string> QemuCommandLine(const QemuOptions& options, const std::filesystem::path& dir,
                                         const QemuPlan& plan);

// Throws InputError for a plan whose files cannot be read, for a loader
// that refused the modules (bad image or volume), and for a QEMU that did
// not start the loader. A fault or the time limit is a result, not an
// error (RunResult::ExitCode() 3).
QemuRun RunOnQemu(const QemuPlan& plan, const QemuOptions& options);

// The `run` command's summary shape, without what QEMU cannot observe
// (emulated time, access counts, signal ports).
void WriteQemuSummary(const QemuRun& run, std::ostream& out);
// JsonReport's keys where they apply, plus "machine" and "qemu".
nlohmann::json QemuJsonReport(const QemuRun& run);

}  // namespace qv::emu::qemu
