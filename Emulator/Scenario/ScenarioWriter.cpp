#include <Scenario/ScenarioWriter.h>

#include <Scenario/ScenarioSchema.h>

#include <Errors/InputError.h>
#include <Files/OutputFile.h>
#include <Firmware/AfterEntryCalls.h>
#include <Text/HexText.h>

#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#include <limits>
#include <sstream>

namespace qv::emu {

namespace {

// TOML integers are signed 64-bit; larger values go as "0x..." strings,
// which the reader takes too.

void Put(toml::table& t, std::string_view key, uint64_t value) {
  if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    t.insert_or_assign(key, static_cast<int64_t>(value));
  } else {
    t.insert_or_assign(key, HexAddress(value));
  }
}

// TOML has no byte type, so each byte is widened to a 64-bit integer. An empty vector gives an
// empty array, not a missing key.
toml::array ByteArray(const std::vector<uint8_t>& bytes) {
  toml::array a;
  for (uint8_t b : bytes) a.push_back(static_cast<int64_t>(b));
  return a;
}

// All three parts are decimal: bus 0, device 31, function 2 gives "0:31.2".
std::string Location(const PciAddress& a) {
  return std::to_string(a.bus) + ":" + std::to_string(a.device) + "." + std::to_string(a.function);
}

// The keys of a fixed-shape table as the reader takes them.
template <class Config, size_t N>
void WriteKeys(toml::table& t, const schema::Key<Config> (&keys)[N], const Config& config) {
  for (const schema::Key<Config>& key : keys) {
    switch (key.kind) {
      case schema::KeyKind::kNumber:
      case schema::KeyKind::kNumberOrBool:
      case schema::KeyKind::kPowerState:
      case schema::KeyKind::kClockCost: Put(t, key.name, key.get(config)); break;
      case schema::KeyKind::kBool: t.insert_or_assign(key.name, key.get(config) != 0); break;
      case schema::KeyKind::kLocation: t.insert_or_assign(key.name, Location(schema::UnpackLocation(key.get(config)))); break;
      case schema::KeyKind::kBarSpace: t.insert_or_assign(key.name, key.get(config) != 0 ? "memory" : "io"); break;
      case schema::KeyKind::kTable: break;  // its owner writes it
    }
  }
}

toml::table UartTable(const UartConfig& u) {
  toml::table t;
  WriteKeys(t, schema::kUartKeys, u);
  if (!u.modemChanges.empty()) {
    toml::array changes;
    for (const ModemLinesChange& c : u.modemChanges) {
      toml::table change;
      Put(change, "at_us", c.picoseconds / 1'000'000);
      change.insert_or_assign("cts", c.clearToSend);
      change.insert_or_assign("dsr", c.dataSetReady);
      changes.push_back(std::move(change));
    }
    t.insert_or_assign("modem_changes", std::move(changes));
  }
  return t;
}

toml::table SuperIoTable(const SuperIoDeviceConfig& d) {
  toml::table t;
  WriteKeys(t, schema::kSuperIoDeviceKeys, d);
  return t;
}

toml::table BridgeTable(const PciBridgeConfig& b) {
  toml::table t;
  WriteKeys(t, schema::kBridgeKeys, b);
  return t;
}

toml::table SerialTable(const PciSerialConfig& s) {
  toml::table t;
  WriteKeys(t, schema::kSerialKeys, s);
  t.insert_or_assign("uart", UartTable(s.uart));
  return t;
}

toml::table BoardTable(const BoardConfig& b) {
  toml::table t;
  Put(t, "register_fc", b.hostBridgeRegisterFC);
  if (b.registerWindowBar) {
    Put(t, "register_window_bar", *b.registerWindowBar);
  } else {
    t.insert_or_assign("register_window_bar", "hidden");
  }
  t.insert_or_assign("lpc_decode", b.lpcDecodeRanges == BoardConfig::kLpcDecodeRangesOn &&
                                       b.lpcDecodeEnables == BoardConfig::kLpcDecodeEnablesOn);
  toml::table cmos;
  for (size_t i = 0; i < b.cmos.size(); ++i) {
    if (b.cmos[i] != 0) Put(cmos, HexAddress(i), b.cmos[i]);
  }
  t.insert_or_assign("cmos", std::move(cmos));
  toml::table uart;
  uart.insert_or_assign("3F8", UartTable(b.uarts[kUartComA]));
  uart.insert_or_assign("2F8", UartTable(b.uarts[kUartComB]));
  t.insert_or_assign("uart", std::move(uart));
  toml::table superIo;
  superIo.insert_or_assign("device3", SuperIoTable(b.superIoUarts[kUartComA]));
  superIo.insert_or_assign("device2", SuperIoTable(b.superIoUarts[kUartComB]));
  t.insert_or_assign("super_io", std::move(superIo));
  if (!b.pci.bridges.empty() || b.pci.serial) {
    toml::table pci;
    if (!b.pci.bridges.empty()) {
      toml::array bridges;
      for (const PciBridgeConfig& bridge : b.pci.bridges) bridges.push_back(BridgeTable(bridge));
      pci.insert_or_assign("bridges", std::move(bridges));
    }
    if (b.pci.serial) pci.insert_or_assign("serial", SerialTable(*b.pci.serial));
    t.insert_or_assign("pci", std::move(pci));
  }
  toml::table cost;
  WriteKeys(cost, schema::kCostKeys, b.cost);
  t.insert_or_assign("cost", std::move(cost));
  return t;
}

void FirmwareKeys(const FirmwareConfig& fw, toml::table& root) {
  Put(root, "entry_tpl", fw.entryTpl);
  Put(root, "system_table_revision", fw.systemTableRevision);
  root.insert_or_assign("dispatch", fw.dispatch);
  toml::table protocols;
  auto timing = [&](std::string_view key, bool installed, bool late) {
    if (late) {
      protocols.insert_or_assign(key, "late");
    } else {
      protocols.insert_or_assign(key, installed);
    }
  };
  timing("acpi_table", fw.acpiTableProtocol, fw.acpiTableLate);
  timing("config_database", fw.configDatabaseProtocol, fw.configDatabaseLate);
  root.insert_or_assign("protocols", std::move(protocols));

  toml::table tables;
  tables.insert_or_assign("present", fw.configurationTables);
  if (fw.configurationTables) {
    tables.insert_or_assign("hob_list", fw.hobList);
  }
  if (fw.configurationTables && fw.hobList) {
    if (fw.printLevelHobCount != 0) {
      toml::table level;
      Put(level, "value", fw.printLevelHobValue);
      Put(level, "count", fw.printLevelHobCount);
      tables.insert_or_assign("print_level_hob", std::move(level));
    }
    if (!fw.otherGuidHobs.empty()) {
      toml::array hobs;
      for (const GuidHobConfig& h : fw.otherGuidHobs) {
        hobs.push_back(toml::table{{"name", h.name.ToString()}, {"data", ByteArray(h.data)}});
      }
      tables.insert_or_assign("guid_hobs", std::move(hobs));
    }
  }
  root.insert_or_assign("configuration_tables", std::move(tables));

  if (!fw.failures.empty()) {
    toml::array fails;
    for (const ServiceFailure& f : fw.failures) {
      toml::table t{{"service", f.service}};
      Put(t, "call", f.call);
      t.insert_or_assign("status", HexAddress(f.status));
      fails.push_back(std::move(t));
    }
    root.insert_or_assign("fail", std::move(fails));
  }
  if (!fw.variables.empty()) {
    toml::array variables;
    for (const VariableConfig& v : fw.variables) {
      std::string name;
      for (char16_t c : v.name) name += static_cast<char>(c);
      toml::table t{{"name", name}, {"guid", v.vendor.ToString()}, {"data", ByteArray(v.data)}};
      Put(t, "attributes", v.attributes);
      variables.push_back(std::move(t));
    }
    root.insert_or_assign("variables", std::move(variables));
  }
  if (!fw.configDatabase.empty()) {
    toml::table config;
    for (const auto& [token, value] : fw.configDatabase) Put(config, HexAddress(token), value);
    root.insert_or_assign("config_database", std::move(config));
  }
  if (!fw.afterEntry.empty()) {
    toml::array calls;
    for (const AfterEntryCall& c : fw.afterEntry) {
      toml::table t{{"protocol", ProtocolOf(c).name},
                    {"member", MemberOf(c).name},
                    {"find", c.lookup == contract::scenario::Lookup::kImageHandle ? "image_handle" : "locate"}};
      toml::array args;
      for (const CallArgument& a : c.arguments) args.push_back(ArgumentText(a));
      t.insert_or_assign("args", std::move(args));
      calls.push_back(std::move(t));
    }
    root.insert_or_assign("after_entry", std::move(calls));
  }
}

}  // namespace

std::string ScenarioToml(const Scenario& scenario,
                         const std::function<std::string(size_t, const VolumeConfig&)>& volumePath) {
  toml::table root;
  if (scenario.image) root.insert_or_assign("image", scenario.image->string());
  toml::array volumes;
  // The callback runs once for each volume, in index order, and may have side effects;
  // WriteScenarioFiles relies on this to write the volume files.
  for (size_t i = 0; i < scenario.firmware.volumes.size(); ++i) {
    volumes.push_back(volumePath(i, scenario.firmware.volumes[i]));
  }
  root.insert_or_assign("volumes", std::move(volumes));
  Put(root, "instruction_budget", scenario.instructionBudget);
  Put(root, "trace_limit", scenario.traceLimit);
  FirmwareKeys(scenario.firmware, root);
  root.insert_or_assign("board", BoardTable(scenario.board));
  std::ostringstream out;
  // toml++ tables keep their keys sorted, so the order of the insert calls above does not shape
  // the text.
  out << root << "\n";
  return out.str();
}

std::filesystem::path WriteScenarioFiles(const Scenario& scenario, const std::filesystem::path& dir,
                                         const std::string& name) {
  auto write = [](const std::filesystem::path& path, std::string_view bytes) { WriteOutputFile(path, bytes); };
  std::string text = ScenarioToml(scenario, [&](size_t index, const VolumeConfig& volume) {
    std::string file = name + "-volume-" + std::to_string(index) + ".fv";
    write(dir / file, std::string_view(reinterpret_cast<const char*>(volume.bytes.data()), volume.bytes.size()));
    return file;
  });
  std::filesystem::path toml = dir / (name + ".toml");
  write(toml, text);
  return toml;
}

}  // namespace qv::emu
