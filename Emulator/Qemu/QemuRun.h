// One run of the image on QEMU's q35 machine: the firmware binary as the
// multiboot kernel and the encoded scenario (image and volumes inside) as
// its one module, both UARTs and the debug console to files,
// isa-debug-exit for the end, a time limit; then the firmware's report read
// back into the emulator's RunResult.
#pragma once

#include <Firmware/FirmwareReport.h>
#include <Firmware/ScenarioEncoder.h>
#include <Qemu/OsReport.h>
#include <Qemu/QemuGdb.h>
#include <Qemu/QemuProcess.h>
#include <Qemu/QemuScenario.h>
#include <Report/RunResult.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::emu::qemu {

// A Linux kernel the firmware hands the machine to once the image ran,
// with its initrd and command line (docs/qemu.md).
struct LinuxGuest {
  std::filesystem::path kernel;
  std::filesystem::path initrd;
  std::string commandLine;
};

struct QemuOptions {
  std::filesystem::path firmware;  // Firmware.bin
  std::filesystem::path qemu;      // qemu-system-x86_64
  std::chrono::milliseconds limit{60'000};
  std::optional<std::filesystem::path> workDir;  // keep the files here; else a temporary directory
  // With gdb: QEMU starts stopped with its gdb stub, and the gdb commands
  // (the image's load base is the scenario's) go to the file and to
  // `announce` once the stub listens.
  std::optional<QemuGdbOptions> gdb;
  std::ostream* announce = nullptr;
  GuardOptions guards;  // the firmware's page tables apply them
  // What q35 adds for the board: -device options and -acpitable files.
  std::vector<std::string> devices;
  std::vector<std::filesystem::path> acpiTables;
  std::optional<LinuxGuest> guest;
};

struct QemuRun {
  RunResult result;
  FirmwareReport report;
  ProcessResult process;
  std::vector<std::string> command;
  std::string qemuLog;  // QEMU's own stdout and stderr
  // With a Linux guest: whether the firmware handed over, what Linux
  // reported, and the installed tables beside its copies.
  bool guestStarted = false;
  std::optional<OsReport> os;
  std::vector<TableVerdict> verdicts;
};

// The command line a Linux guest gets unless the user gives more: its
// console on COM1, and a panic ends the run at once (with -no-reboot).
inline constexpr const char* kGuestCommandLine = "console=ttyS0 panic=-1";

// The guest for a plan: --kernel and --initrd (empty: not given) before the
// scenario's [qemu] kernel and initrd, before the ones the build fetched;
// `append` goes after the default command line.
LinuxGuest ChooseLinuxGuest(const QemuPlan& plan, const std::string& kernel, const std::string& initrd,
                            const std::string& append);

// Memory for a Linux guest: the kernel runs from 64 MiB (FirmwareCore/Guest/LinuxBoot.cpp).
inline constexpr const char* kGuestMemory = "256M";

// The QEMU command line for a run whose files (the firmware, the encoded
// scenario) are in `dir`.
std::vector<std::string> QemuCommandLine(const QemuOptions& options, const std::filesystem::path& dir);

// Throws InputError for a plan whose files cannot be read, for a firmware
// that refused the scenario (bad image or volume), and for a QEMU that did
// not start the firmware. A fault or the time limit is a result, not an
// error (RunResult::ExitCode() 3).
QemuRun RunOnQemu(const QemuPlan& plan, const QemuOptions& options);

// The `run` command's summary shape, without what QEMU cannot observe
// (emulated time, access counts, signal ports).
void WriteQemuSummary(const QemuRun& run, std::ostream& out);
// JsonReport's keys where they apply, plus "machine" and "qemu".
nlohmann::json QemuJsonReport(const QemuRun& run);

}  // namespace qv::emu::qemu
