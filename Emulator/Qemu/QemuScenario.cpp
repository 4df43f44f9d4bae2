#include <Qemu/QemuScenario.h>

#include <QemuLoader/FailableServices.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include <toml++/toml.h>

namespace qv::emu::qemu {

namespace {

constexpr size_t kMaxFailures = 16;  // QemuLoader/Scenario.h

constexpr const char kSubset[] =
    "on QEMU a scenario may set image, volumes, protocols, board.cmos_print_level and fail (docs/qemu.md)";

[[noreturn]] void Refuse(const std::string& file, const std::string& key, const std::string& why) {
  throw InputError(file + ": " + key + " " + why);
}

bool IsFailable(const std::string& name) {
  return std::any_of(std::begin(loader::kFailableServices), std::end(loader::kFailableServices),
                     [&](const char* s) { return name == s; });
}

// Keys that are taken only at one value: what the loader builds or what
// the emulator's default board has (q35 stands in for the default board).
void RequireValue(const std::string& file, const std::string& key, bool matches, const std::string& value) {
  if (!matches) {
    Refuse(file, key, "can only be " + value + " on QEMU: " + kSubset);
  }
}

void CheckTopLevel(const std::string& file, const toml::table& root, const BoardConfig& defaults) {
  static const std::set<std::string> kTaken = {"image", "volumes", "protocols", "fail"};
  for (const auto& [k, node] : root) {
    std::string key(k.str());
    if (kTaken.count(key) != 0) {
      continue;
    }
    if (key == "entry_tpl") {
      auto name = node.value_exact<std::string>();
      auto number = node.value_exact<int64_t>();
      RequireValue(file, key, (name && *name == "TPL_APPLICATION") || (number && *number == 4),
                   "TPL_APPLICATION (the loader calls the entry there)");
    } else if (key == "configuration_tables") {
      const toml::table* t = node.as_table();
      for (const auto& [ck, cnode] : *t) {
        std::string sub(ck.str());
        if (sub == "present" || sub == "hob_list") {
          RequireValue(file, "configuration_tables." + sub, cnode.value_exact<bool>().value_or(false),
                       "true (the loader gives one HOB list without the print-level HOB)");
        } else {
          Refuse(file, "configuration_tables." + sub, std::string("cannot be set: ") + kSubset);
        }
      }
    } else if (key == "board") {
      const toml::table* t = node.as_table();
      for (const auto& [bk, bnode] : *t) {
        std::string sub(bk.str());
        if (sub == "cmos_print_level") {
          continue;
        }
        if (sub == "lpc_decode") {
          RequireValue(file, "board.lpc_decode", bnode.value_exact<bool>() == (defaults.lpcDecodeEnables != 0),
                       defaults.lpcDecodeEnables != 0 ? "true" : "false");
        } else if (sub == "register_window_bar") {
          auto bar = bnode.value_exact<int64_t>();
          char text[16];
          std::snprintf(text, sizeof text, "0x%08X", defaults.registerWindowBar.value_or(0));
          RequireValue(file, "board.register_window_bar",
                       defaults.registerWindowBar && bar && static_cast<uint64_t>(*bar) == *defaults.registerWindowBar,
                       text);
        } else {
          Refuse(file, "board." + sub, std::string("describes the emulator's board; QEMU's q35 has its own: ") + kSubset);
        }
      }
    } else {
      Refuse(file, key, std::string("cannot be set: ") + kSubset);
    }
  }
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

QemuPlan PlanQemuRun(const std::filesystem::path& scenarioFile, const ScenarioContext& context,
                     const std::filesystem::path& defaultImage) {
  Scenario scenario = LoadScenario(scenarioFile, context);
  std::string file = scenarioFile.string();
  toml::table root;
  try {
    root = toml::parse_file(file);
  } catch (const toml::parse_error& e) {
    throw InputError(file + ": " + std::string(e.description()));  // LoadScenario reports this first
  }
  Scenario defaults = ParseScenario("", "(defaults)", scenarioFile.parent_path(), context);
  CheckTopLevel(file, root, defaults.board);

  QemuPlan plan;
  plan.scenarioPath = file;
  plan.image = scenario.image.value_or(defaultImage);
  plan.volumes = scenario.firmware.volumes;
  plan.failures = scenario.firmware.failures;

  const auto& cmos = scenario.board.cmos;
  uint32_t level = cmos[0x7A] | (cmos[0x7B] << 8) | (cmos[0x7C] << 16) | (static_cast<uint32_t>(cmos[0x7D]) << 24);
  std::string args = "cmos-print-level=" + Hex(level);
  args += std::string(" acpi-table=") + (scenario.firmware.acpiTableProtocol ? "1" : "0");
  args += std::string(" config-database=") + (scenario.firmware.configDatabaseProtocol ? "1" : "0");
  if (scenario.firmware.failures.size() > kMaxFailures) {
    Refuse(file, "fail", "lists " + std::to_string(scenario.firmware.failures.size()) + " failures; the QEMU loader takes " +
                             std::to_string(kMaxFailures));
  }
  for (const auto& f : scenario.firmware.failures) {
    if (!IsFailable(f.service)) {
      Refuse(file, "fail", "service \"" + f.service + "\" cannot be made to fail on QEMU (the loader's services: "
                               "see docs/qemu.md)");
    }
    args += " fail=" + f.service + ":" + std::to_string(f.call) + ":" + Hex(f.status);
  }
  plan.loaderArguments = args;
  return plan;
}

}  // namespace qv::emu::qemu
