/*
 * Turns a scenario file into the plan for a QEMU run, or refuses it with an InputError that gives
 * the file, line and key. The scenario is loaded first, so its board settings are already filled
 * in when its keys are walked in order. Board keys are tested against a default board, and the
 * CMOS bytes that pass are copied into the plan. The image and the print level are settled last,
 * from the loaded scenario.
 */
#include <Qemu/QemuScenario.h>

#include <cstdio>
#include <string>

namespace qv::emu::qemu {

namespace {

constexpr const char kTaken[] =
    "on QEMU a scenario may set every firmware key and, of the board, cmos_print_level and CMOS bytes 0x0E..0x7F "
    "(docs/qemu.md)";

// The MC146818's clock, alarm and status registers A..D (0x00..0x0D) are
// QEMU's RTC; the battery-backed bytes after them are the firmware's to write.
constexpr unsigned kFirstCmosRamByte = 0x0E;

[[noreturn]] void Refuse(const std::string& file, const Scenario::Key& key, const std::string& why) {
  throw InputError(file + ":" + std::to_string(key.line) + ": " + key.name + ": " + why);
}

// The board keys q35 takes only at the emulator's default board's value,
// which q35 stands in for.
void CheckBoardKey(const std::string& file, const Scenario::Key& key, const BoardConfig& board,
                   const BoardConfig& defaults) {
  if (key.name == "board.cmos_print_level") {
    return;
  }
  if (key.name.starts_with("board.cmos.")) {
    // The 11 characters of "board.cmos." are cut off and the rest is read as hex: a suffix of 0D
    // gives 13, below 0x0E, and is refused, while 0E passes.
    if (std::stoul(key.name.substr(11), nullptr, 16) < kFirstCmosRamByte) {
      Refuse(file, key, "is a clock or status register of q35's RTC, which QEMU keeps; " + std::string(kTaken));
    }
    return;
  }
  if (key.name == "board.lpc_decode") {
    // The value is compared, not the key's presence, so a scenario that spells out the default
    // still runs.
    if (board.lpcDecodeEnables != defaults.lpcDecodeEnables) {
      Refuse(file, key,
             std::string("can only be ") + (defaults.lpcDecodeEnables != 0 ? "true" : "false") + " on QEMU: " + kTaken);
    }
    return;
  }
  if (key.name == "board.register_window_bar") {
    if (board.registerWindowBar != defaults.registerWindowBar) {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", defaults.registerWindowBar.value_or(0));
      Refuse(file, key, std::string("can only be ") + text + " on QEMU: " + kTaken);
    }
    return;
  }
  Refuse(file, key, std::string("describes the emulator's board; QEMU's q35 has its own: ") + kTaken);
}

}  // namespace

QemuPlan PlanQemuRun(const std::filesystem::path& scenarioFile, const ScenarioContext& context,
                     const std::filesystem::path& defaultImage) {
  QemuPlan plan;
  plan.scenario = LoadScenario(scenarioFile, context);
  plan.scenarioPath = scenarioFile.string();
  const BoardConfig defaults{};
  for (const auto& key : plan.scenario.keys) {
    if (key.name == "instruction_budget") {
      Refuse(plan.scenarioPath, key, std::string("cannot be set: QEMU runs to a time limit; ") + kTaken);
    }
    if (key.name.starts_with("board.")) {
      CheckBoardKey(plan.scenarioPath, key, plan.scenario.board, defaults);
    }
    // The print level's bytes reach CMOS as the print level.
    if (key.name.starts_with("board.cmos.")) {
      const auto index = static_cast<uint8_t>(std::stoul(key.name.substr(11), nullptr, 16));
      // With the print level at 0x7A..0x7D, index 0x79 or 0x7E is stored as a plain byte and 0x7B
      // is skipped, so no print level byte is carried twice.
      if (index < board::kCmosPrintLevelIndex || index >= board::kCmosPrintLevelIndex + 4) {
        plan.cmosBytes.emplace_back(index, plan.scenario.board.cmos[index]);
      }
    }
  }
  plan.image = plan.scenario.image.value_or(defaultImage);
  plan.cmosPrintLevel = board::CmosPrintLevel(plan.scenario.board.cmos);
  return plan;
}

}  // namespace qv::emu::qemu
