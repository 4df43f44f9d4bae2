// A scenario: the image, the firmware and the board one run starts from,
// read from a TOML file (docs/scenario.md). Paths in it are resolved
// against the scenario file's directory; "${build}" and "${source}" stand
// for the build directory (where quorvalin-emu lives) and the source tree.
#pragma once

#include <Emulator/Board/Board.h>
#include <Files/InputFile.h>  // what a scenario names is read through it
#include <Firmware/FirmwareConfig.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::emu {

struct ScenarioContext {
  std::filesystem::path buildDir;
  std::filesystem::path sourceDir;
};

// What QEMU's q35 adds for a board ([qemu]; `run` has no use for it):
// devices (QEMU -device options), ACPI tables the legacy BIOS adds to its
// own, and the Linux kernel and initrd `qemu --boot-linux` hands over to.
struct QemuMachineConfig {
  std::vector<std::string> devices;
  std::vector<std::filesystem::path> acpiTables;
  std::optional<std::filesystem::path> kernel;
  std::optional<std::filesystem::path> initrd;
};

struct Scenario {
  std::filesystem::path file;                  // the scenario file, or "" for built-in text
  std::optional<std::filesystem::path> image;  // when the scenario names one
  std::string imageWhere;                      // then "FILE:LINE: image", for messages
  FirmwareConfig firmware;                     // volumes loaded into memory
  BoardConfig board;
  uint64_t instructionBudget = 200'000'000;
  // The keys the file set, in file order (for runners that take only some
  // of them): top-level names, "board.NAME" for the board's, and
  // "board.cmos.0xNN" for each CMOS byte board.cmos sets; with their lines.
  struct Key {
    std::string name;
    unsigned line = 0;
  };
  std::vector<Key> keys;
  uint64_t traceLimit = 1'000'000;  // accesses a --trace file holds at most
  QemuMachineConfig qemu;
};

// Bounds on what a scenario may ask for, so that no run outlasts its
// budget by much or fills the disk.
inline constexpr uint64_t kMaxInstructionBudget = 2'000'000'000;
inline constexpr uint64_t kMaxTraceLimit = 20'000'000;  // about 1 GiB of trace text

// A value a message repeats, in quotes and cut to kMaxQuotedCharacters
// (InputError escapes its control characters).
inline constexpr size_t kMaxQuotedCharacters = 48;
std::string QuotedValue(std::string_view text);

// Throws InputError with one line "FILE: reason" (with line and column for
// TOML syntax errors) for a file that cannot be read, bad TOML, unknown
// keys, values of the wrong type or range, and volumes that cannot be read.
Scenario LoadScenario(const std::filesystem::path& file, const ScenarioContext& context);
// The same for text in memory; relative paths resolve against `baseDir`.
Scenario ParseScenario(std::string_view text, const std::string& name, const std::filesystem::path& baseDir,
                       const ScenarioContext& context);

}  // namespace qv::emu
