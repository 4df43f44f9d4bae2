/*
 * Turns a scenario file into a plan for a QEMU run: the file is loaded whole, then judged by the
 * keys it sets. PlanQemuRun walks those keys and hands the board ones to CheckBoardKey, which for
 * two of them also compares the value with a default board. The first refused key throws
 * InputError through Refuse, so no partly checked plan is returned.
 */
#include <Qemu/QemuScenario.h>

#include <cstdio>

namespace qv::emu::qemu {

namespace {

constexpr const char kTaken[] =
    "on QEMU a scenario may set every firmware key and, of the board, cmos_print_level (docs/qemu.md)";

[[noreturn]] void Refuse(const std::string& file, const std::string& key, const std::string& why) {
  throw InputError(file + ": " + key + " " + why);
}

// The board keys q35 takes only at the emulator's default board's value,
// which q35 stands in for.
void CheckBoardKey(const std::string& file, const std::string& key, const BoardConfig& board,
                   const BoardConfig& defaults) {
  if (key == "board.cmos_print_level") {
    return;
  }
  // Spelling out the default value passes; a differing value is refused.
  if (key == "board.lpc_decode") {
    if (board.lpcDecodeEnables != defaults.lpcDecodeEnables) {
      Refuse(file, key,
             std::string("can only be ") + (defaults.lpcDecodeEnables != 0 ? "true" : "false") + " on QEMU: " + kTaken);
    }
    return;
  }
  if (key == "board.register_window_bar") {
    // An unset BAR equals another unset one but differs from a BAR set to 0, although both would
    // print as 0x00000000 in the message.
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
    // Setting this key is enough to be refused, whatever its value.
    if (key == "instruction_budget") {
      Refuse(plan.scenarioPath, key, std::string("cannot be set: QEMU runs to a time limit; ") + kTaken);
    }
    if (key.starts_with("board.")) {
      CheckBoardKey(plan.scenarioPath, key, plan.scenario.board, defaults);
    }
  }
  plan.image = plan.scenario.image.value_or(defaultImage);
  plan.cmosPrintLevel = board::CmosPrintLevel(plan.scenario.board.cmos);
  return plan;
}

}  // namespace qv::emu::qemu
