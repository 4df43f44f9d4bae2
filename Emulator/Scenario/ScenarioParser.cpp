#include <Scenario/Scenario.h>
#include <Scenario/ScenarioSchema.h>
#include <Scenario/ServiceStatuses.h>
#include <Scenario/UserArtefacts.h>

#include <Firmware/AfterEntryCalls.h>
#include <Firmware/Guid.h>
#include <Firmware/Status.h>
#include <Text/HexText.h>

#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace qv::emu {

namespace {

constexpr uint64_t kMaxModemChangeMicroseconds = 10'000'000;  // 10 s of emulated time

unsigned LineOf(const toml::node* node) {
  return node != nullptr && node->source().begin ? node->source().begin.line : 0;
}

std::string AtLine(const toml::node* node) {
  return LineOf(node) != 0 ? " at line " + std::to_string(LineOf(node)) : std::string();
}

// Reads one TOML table, remembering which keys were used so that anything
// left over is reported as unknown.
class Table {
 public:
  Table(const toml::table& table, std::string path, const std::string& file)
      : table_(table), path_(std::move(path)), file_(file) {}

  void CheckAllUsed() {
    if (checked_) {
      return;
    }
    checked_ = true;
    for (const auto& [key, node] : table_) {
      if (!used_.count(std::string(key.str()))) {
        Fail(Name(std::string(key.str()).substr(0, kMaxQuotedCharacters)), "unknown key", &node);
      }
    }
  }

  const toml::node* Get(const std::string& key) {
    used_.insert(key);
    return table_.get(key);
  }

  std::optional<bool> Bool(const std::string& key) {
    const toml::node* node = Get(key);
    if (node == nullptr) return std::nullopt;
    if (auto v = node->value_exact<bool>()) return *v;
    Fail(Name(key), "must be true or false", node);
  }

  // A non-negative integer, as a TOML integer or a string ("0x...", decimal)
  // for values above 2^63.
  std::optional<uint64_t> Unsigned(const std::string& key, uint64_t max = UINT64_MAX) {
    const toml::node* node = Get(key);
    if (node == nullptr) return std::nullopt;
    return UnsignedValue(*node, Name(key), max);
  }

  uint64_t UnsignedValue(const toml::node& node, const std::string& name, uint64_t max) {
    uint64_t value = 0;
    if (auto i = node.value_exact<int64_t>()) {
      if (*i < 0) Fail(name, "must not be negative", &node);
      value = static_cast<uint64_t>(*i);
    } else if (auto s = node.value_exact<std::string>()) {
      auto parsed = ParseUnsigned(*s);
      if (!parsed) Fail(name, QuotedValue(*s) + " is not a number", &node);
      value = *parsed;
    } else {
      Fail(name, "must be an integer", &node);
    }
    if (value > max) {
      Fail(name, std::to_string(value) + " is out of range (at most " + std::to_string(max) + ")", &node);
    }
    return value;
  }

  std::optional<std::string> String(const std::string& key) {
    const toml::node* node = Get(key);
    if (node == nullptr) return std::nullopt;
    if (auto v = node->value_exact<std::string>()) return *v;
    Fail(Name(key), "must be a string", node);
  }

  std::optional<Guid> GuidValue(const std::string& key) {
    auto text = String(key);
    if (!text) return std::nullopt;
    auto g = Guid::Parse(*text);
    if (!g) Fail(Name(key), QuotedValue(*text) + " is not a GUID in registry form", Get(key));
    return g;
  }

  // A status by name ("EFI_NOT_FOUND") or number.
  std::optional<uint64_t> Status(const std::string& key) {
    const toml::node* node = Get(key);
    if (node == nullptr) return std::nullopt;
    if (auto s = node->value_exact<std::string>()) {
      if (auto v = StatusFromName(*s)) return *v;
      if (auto v = ParseUnsigned(*s)) return *v;
      Fail(Name(key), QuotedValue(*s) + " is not a status name (EFI_...) or number", node);
    }
    return UnsignedValue(*node, Name(key), UINT64_MAX);
  }

  // Bytes: an array of integers 0..255, or a string of hexadecimal digits.
  std::optional<std::vector<uint8_t>> Bytes(const std::string& key) {
    const toml::node* node = Get(key);
    if (node == nullptr) return std::nullopt;
    std::vector<uint8_t> bytes;
    if (const toml::array* a = node->as_array()) {
      for (size_t i = 0; i < a->size(); ++i) {
        bytes.push_back(
            static_cast<uint8_t>(UnsignedValue(*a->get(i), Name(key) + "[" + std::to_string(i) + "]", 0xFF)));
      }
      return bytes;
    }
    if (auto s = node->value_exact<std::string>()) {
      std::string digits;
      for (char c : *s) {
        if (c != ' ') digits += c;
      }
      if (digits.size() % 2 != 0) Fail(Name(key), "hexadecimal bytes need an even number of digits", node);
      auto parsed = ParseHexBytes(digits);
      if (!parsed) Fail(Name(key), QuotedValue(*s) + " is not hexadecimal bytes", node);
      return *parsed;
    }
    Fail(Name(key), "must be an array of bytes or a string of hexadecimal digits", node);
  }

  const toml::table* SubTable(const std::string& key) {
    const toml::node* node = Get(key);
    if (node == nullptr) return nullptr;
    if (const toml::table* t = node->as_table()) return t;
    Fail(Name(key), "must be a table", node);
  }

  const toml::array* Array(const std::string& key) {
    const toml::node* node = Get(key);
    if (node == nullptr) return nullptr;
    if (const toml::array* a = node->as_array()) return a;
    Fail(Name(key), "must be an array", node);
  }

  std::string Name(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
  const std::string& File() const { return file_; }

  [[noreturn]] void Fail(const std::string& name, const std::string& reason, const toml::node* node) const {
    std::string where = file_;
    if (node != nullptr && node->source().begin) {
      where += ":" + std::to_string(node->source().begin.line);
    }
    throw InputError(where + ": " + name + ": " + reason);
  }

  static std::optional<uint64_t> ParseUnsigned(const std::string& text) {
    if (text.empty()) return std::nullopt;
    size_t used = 0;
    try {
      uint64_t v = std::stoull(text, &used, 0);
      if (used != text.size() || text[0] == '-') return std::nullopt;
      return v;
    } catch (...) {
      return std::nullopt;
    }
  }

 private:
  const toml::table& table_;
  std::string path_;
  const std::string& file_;
  std::set<std::string> used_;
  bool checked_ = false;
};

// Entry `index` (0-based) of a list the firmware holds `capacity` of.
void AtMost(const Table& table, const std::string& key, size_t index, size_t capacity, const char* what,
            const toml::node& node) {
  if (index >= capacity) {
    table.Fail(key, "the firmware holds at most " + std::to_string(capacity) + " " + what, &node);
  }
}

// A producer protocol: true (installed before the image), false (never) or
// "late" (after the dispatcher's first pass).
void ProducerTiming(Table& t, const std::string& key, bool& installed, bool& late, std::string& lateWhere) {
  const toml::node* node = t.Get(key);
  if (node == nullptr) return;
  if (auto v = node->value_exact<bool>()) {
    installed = *v;
    late = false;
  } else if (auto text = node->value_exact<std::string>(); text && *text == "late") {
    installed = true;
    late = true;
    if (lateWhere.empty()) lateWhere = t.File() + ":" + std::to_string(LineOf(node)) + ": " + t.Name(key);
  } else {
    t.Fail(t.Name(key), "must be true, false or \"late\"", node);
  }
}

class Parser {
 public:
  Parser(const std::string& name, std::filesystem::path baseDir, const ScenarioContext& context)
      : file_(name), baseDir_(std::move(baseDir)), context_(context) {}

  Scenario Parse(const toml::table& root) {
    Scenario s;
    for (const auto& [key, node] : root) {
      std::string k(key.str());
      if (const toml::table* board = node.as_table(); board != nullptr && k == "board") {
        for (const auto& [sub, subNode] : *board) {
          const toml::table* cmos = subNode.as_table();
          if (cmos == nullptr || sub.str() != "cmos") {
            s.keys.push_back({"board." + std::string(sub.str()), subNode.source().begin.line});
            continue;
          }
          for (const auto& [index, byte] : *cmos) {
            auto number = Table::ParseUnsigned(std::string(index.str()));
            char name[32];
            std::snprintf(name, sizeof name, "board.cmos.0x%02llX",
                          static_cast<unsigned long long>(number.value_or(0)));  // a bad index fails below
            s.keys.push_back({name, byte.source().begin.line});
          }
        }
      } else {
        s.keys.push_back({k, node.source().begin.line});
      }
    }
    Table top(root, "", file_);
    if (auto image = top.String("image")) {
      s.image = Resolve(top, "image", *image, top.Get("image"));
      s.imageWhere = file_ + ":" + std::to_string(LineOf(top.Get("image"))) + ": image";
    }
    if (const toml::array* volumes = top.Array("volumes")) {
      for (size_t i = 0; i < volumes->size(); ++i) {
        const toml::node& v = *volumes->get(i);
        const std::string key = "volumes[" + std::to_string(i) + "]";
        AtMost(top, key, i, firmware_limits::kVolumes, "volumes", v);
        auto path = v.value_exact<std::string>();
        if (!path) top.Fail(key, "must be a path string", &v);
        auto resolved = Resolve(top, key, *path, &v);
        std::vector<uint8_t> bytes;
        try {
          bytes = ReadRunInput(resolved, InputKind::kVolume);
        } catch (const InputFileError& e) {
          top.Fail(key, QuotedValue(resolved.string()) + ": " + e.Reason(), &v);
        }
        s.firmware.volumes.push_back(VolumeConfig{resolved.string(), std::move(bytes)});
      }
    }
    s.firmware.dispatch = top.Bool("dispatch").value_or(false);
    if (const toml::node* tpl = top.Get("entry_tpl")) {
      s.firmware.entryTpl = EntryTpl(top, *tpl);
    }
    if (auto budget = top.Unsigned("instruction_budget", kMaxInstructionBudget)) {
      if (*budget == 0) top.Fail("instruction_budget", "must be at least 1", top.Get("instruction_budget"));
      s.instructionBudget = *budget;
    }
    if (auto limit = top.Unsigned("trace_limit", kMaxTraceLimit)) {
      if (*limit == 0) top.Fail("trace_limit", "must be at least 1", top.Get("trace_limit"));
      s.traceLimit = *limit;
    }
    if (auto revision = top.Unsigned("system_table_revision", UINT32_MAX)) {
      s.firmware.systemTableRevision = static_cast<uint32_t>(*revision);
    }
    if (const toml::table* t = top.SubTable("protocols")) {
      Table p(*t, "protocols", file_);
      ProducerTiming(p, "acpi_table", s.firmware.acpiTableProtocol, s.firmware.acpiTableLate, s.firmware.lateWhere);
      ProducerTiming(p, "config_database", s.firmware.configDatabaseProtocol, s.firmware.configDatabaseLate,
                     s.firmware.lateWhere);
      p.CheckAllUsed();
    }
    if (const toml::table* t = top.SubTable("configuration_tables")) {
      ConfigurationTables(*t, s.firmware);
    }
    if (const toml::array* fails = top.Array("fail")) {
      std::vector<const toml::node*> nodes;
      for (size_t i = 0; i < fails->size(); ++i) {
        const toml::node& f = *fails->get(i);
        AtMost(top, "fail[" + std::to_string(i) + "]", i, firmware_limits::kFailures, "injected failures", f);
        ServiceFailure failure = Failure(top, f, i);
        for (size_t j = 0; j < s.firmware.failures.size(); ++j) {
          if (s.firmware.failures[j].service == failure.service && s.firmware.failures[j].call == failure.call) {
            top.Fail("fail[" + std::to_string(i) + "]",
                     "call " + std::to_string(failure.call) + " of " + failure.service + " is already failed by fail[" +
                         std::to_string(j) + "]" + AtLine(nodes[j]),
                     &f);
          }
        }
        nodes.push_back(&f);
        s.firmware.failures.push_back(failure);
      }
    }
    if (const toml::array* variables = top.Array("variables")) {
      std::vector<const toml::node*> nodes;
      for (size_t i = 0; i < variables->size(); ++i) {
        const toml::node& v = *variables->get(i);
        AtMost(top, "variables[" + std::to_string(i) + "]", i, firmware_limits::kVariables, "variables", v);
        VariableConfig variable = Variable(top, v, i);
        for (size_t j = 0; j < s.firmware.variables.size(); ++j) {
          if (s.firmware.variables[j].name == variable.name && s.firmware.variables[j].vendor == variable.vendor) {
            top.Fail("variables[" + std::to_string(i) + "]",
                     "the same name and guid as variables[" + std::to_string(j) + "]" + AtLine(nodes[j]), &v);
          }
        }
        nodes.push_back(&v);
        s.firmware.variables.push_back(std::move(variable));
      }
    }
    if (const toml::table* t = top.SubTable("config_database")) {
      Table c(*t, "config_database", file_);
      std::map<uint32_t, std::pair<std::string, const toml::node*>> seen;
      // The entry the limit refuses is the first past it in the file, not in key order.
      std::vector<std::pair<unsigned, std::string>> byLine;
      for (const auto& [key, node] : *t) byLine.emplace_back(LineOf(&node), std::string(key.str()));
      if (byLine.size() > firmware_limits::kConfigEntries) {
        std::sort(byLine.begin(), byLine.end());
        const std::string& k = byLine[firmware_limits::kConfigEntries].second;
        AtMost(c, c.Name(k.substr(0, kMaxQuotedCharacters)), firmware_limits::kConfigEntries,
               firmware_limits::kConfigEntries, "Config Database entries", *t->get(k));
      }
      for (const auto& [key, node] : *t) {
        std::string k(key.str());
        auto token = Table::ParseUnsigned(k);
        if (!token || *token > UINT32_MAX)
          c.Fail(c.Name(k.substr(0, kMaxQuotedCharacters)), "a token must be a 32-bit number", &node);
        auto [it, fresh] = seen.emplace(static_cast<uint32_t>(*token), std::make_pair(k, &node));
        if (!fresh) {
          c.Fail(c.Name(k), "the same token as " + c.Name(it->second.first) + AtLine(it->second.second), &node);
        }
        s.firmware.configDatabase[static_cast<uint32_t>(*token)] = *c.Unsigned(k);
      }
      c.CheckAllUsed();
    }
    if (const toml::array* calls = top.Array("after_entry")) {
      for (size_t i = 0; i < calls->size(); ++i) {
        AtMost(top, "after_entry[" + std::to_string(i) + "]", i, contract::scenario::kMaxAfterEntryCalls,
               "after-entry calls", *calls->get(i));
        s.firmware.afterEntry.push_back(AfterEntry(top, *calls->get(i), i));
      }
    }
    if (const toml::table* t = top.SubTable("board")) {
      Board(*t, s.board);
    }
    if (const toml::table* t = top.SubTable("qemu")) {
      QemuMachine(*t, s.qemu);
    }
    top.CheckAllUsed();
    return s;
  }

 private:
  // [qemu]: what q35 adds for this board (docs/qemu.md).
  void QemuMachine(const toml::table& table, QemuMachineConfig& q) {
    Table t(table, "qemu", file_);
    if (const toml::array* devices = t.Array("devices")) {
      for (size_t i = 0; i < devices->size(); ++i) {
        const toml::node& d = *devices->get(i);
        auto text = d.value_exact<std::string>();
        if (!text || text->empty() || text->find(' ') != std::string::npos) {
          t.Fail(t.Name("devices[" + std::to_string(i) + "]"), "must be a QEMU -device option without spaces", &d);
        }
        q.devices.push_back(*text);
      }
    }
    if (const toml::array* tables = t.Array("acpi_tables")) {
      for (size_t i = 0; i < tables->size(); ++i) {
        const toml::node& n = *tables->get(i);
        const std::string key = t.Name("acpi_tables[" + std::to_string(i) + "]");
        auto path = n.value_exact<std::string>();
        if (!path) t.Fail(key, "must be a path string", &n);
        q.acpiTables.push_back(Resolve(t, key, *path, &n));
      }
    }
    for (auto [key, target] : {std::pair{"kernel", &q.kernel}, std::pair{"initrd", &q.initrd}}) {
      if (auto path = t.String(key)) {
        *target = Resolve(t, t.Name(key), *path, t.Get(key));
      }
    }
    t.CheckAllUsed();
  }

  std::filesystem::path Resolve(Table& table, const std::string& key, const std::string& text,
                                const toml::node* node) const {
    if (text.find('\0') != std::string::npos) {
      table.Fail(key, "a path cannot hold a NUL character (\\u0000)", node);
    }
    if (text.empty()) {
      table.Fail(key, "must not be empty", node);
    }
    std::string path = text;
    auto substitute = [&](const std::string& name, const std::filesystem::path& value) {
      for (size_t at; (at = path.find(name)) != std::string::npos;) {
        path.replace(at, name.size(), value.string());
      }
    };
    substitute("${build}", context_.buildDir);
    substitute("${source}", context_.sourceDir);
    std::filesystem::path p(path);
    return p.is_absolute() ? p.lexically_normal() : (baseDir_ / p).lexically_normal();
  }

  uint64_t EntryTpl(Table& top, const toml::node& node) {
    if (auto s = node.value_exact<std::string>()) {
      static const std::pair<const char*, uint64_t> kNames[] = {
          {"TPL_APPLICATION", 4}, {"TPL_CALLBACK", 8}, {"TPL_NOTIFY", 16}, {"TPL_HIGH_LEVEL", 31}};
      for (const auto& [name, value] : kNames) {
        if (*s == name) return value;
      }
      top.Fail("entry_tpl", QuotedValue(*s) + " is not TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY or TPL_HIGH_LEVEL",
               &node);
    }
    return top.UnsignedValue(node, "entry_tpl", 31);
  }

  void ConfigurationTables(const toml::table& t, FirmwareConfig& fw) {
    Table c(t, "configuration_tables", file_);
    fw.configurationTables = c.Bool("present").value_or(true);
    fw.hobList = c.Bool("hob_list").value_or(true);
    // What a table that is not there would hold cannot be given.
    const char* const kNeedHobs[] = {"hob_list", "print_level_hob", "guid_hobs"};
    for (const char* key : kNeedHobs) {
      const toml::node* given = t.get(key);
      if (given == nullptr) continue;
      if (!fw.configurationTables) {
        c.Fail(c.Name(key),
               std::string("conflicts with configuration_tables.present = false") + AtLine(t.get("present")), given);
      }
      if (!fw.hobList && std::string_view(key) != "hob_list") {
        c.Fail(c.Name(key),
               std::string("conflicts with configuration_tables.hob_list = false") + AtLine(t.get("hob_list")), given);
      }
    }
    if (const toml::table* level = c.SubTable("print_level_hob")) {
      Table l(*level, "configuration_tables.print_level_hob", file_);
      fw.printLevelHobValue = l.Unsigned("value").value_or(0);
      fw.printLevelHobCount = static_cast<unsigned>(l.Unsigned("count", 64).value_or(1));
      l.CheckAllUsed();
    }
    if (const toml::array* hobs = c.Array("guid_hobs")) {
      for (size_t i = 0; i < hobs->size(); ++i) {
        const toml::node& h = *hobs->get(i);
        const std::string key = c.Name("guid_hobs[" + std::to_string(i) + "]");
        AtMost(c, key, i, firmware_limits::kGuidHobs, "GUID HOBs besides the print-level ones", h);
        const toml::table* ht = h.as_table();
        if (ht == nullptr) c.Fail(key, "must be a table", &h);
        Table hob(*ht, key, file_);
        auto name = hob.GuidValue("name");
        if (!name) hob.Fail(hob.Name("name"), "is required", &h);
        std::vector<uint8_t> data = hob.Bytes("data").value_or(std::vector<uint8_t>{});
        if (data.size() > firmware_limits::kGuidHobDataBytes) {
          hob.Fail(hob.Name("data"),
                   std::to_string(data.size()) + " bytes do not fit a GUID HOB (HobLength is 16 bits: at most " +
                       std::to_string(firmware_limits::kGuidHobDataBytes) + " data bytes)",
                   hob.Get("data"));
        }
        fw.otherGuidHobs.push_back(GuidHobConfig{*name, std::move(data)});
        hob.CheckAllUsed();
      }
    }
  }

  ServiceFailure Failure(Table& top, const toml::node& node, size_t index) {
    const std::string name = "fail[" + std::to_string(index) + "]";
    const toml::table* t = node.as_table();
    if (t == nullptr) top.Fail(name, "must be a table", &node);
    Table f(*t, name, file_);
    ServiceFailure failure;
    auto service = f.String("service");
    if (!service) f.Fail(f.Name("service"), "is required", &node);
    if (!ServiceIsFailable(*service)) {
      f.Fail(f.Name("service"), QuotedValue(*service) + " " + std::string(WhyNotFailable(*service)), f.Get("service"));
    }
    failure.service = *service;
    failure.call = f.Unsigned("call").value_or(1);
    if (failure.call == 0) f.Fail(f.Name("call"), "calls are counted from 1", f.Get("call"));
    auto status = f.Status("status");
    if (!status) f.Fail(f.Name("status"), "is required", &node);
    if (!ServiceCanReturn(failure.service, *status)) {
      std::string can;
      for (uint64_t s : ServiceStatuses(failure.service)) {
        can += (can.empty() ? "" : ", ") + StatusName(s);
      }
      f.Fail(f.Name("status"),
             StatusName(*status) + " is not an error or warning " + failure.service + " returns (" +
                 std::string(ServiceStatusSource(failure.service)) + ": " + can + ")",
             f.Get("status"));
    }
    failure.status = *status;
    f.CheckAllUsed();
    return failure;
  }

  // One [[after_entry]] call: a protocol and member of the firmware's
  // catalogue, how it is found, and as many arguments as the member takes.
  AfterEntryCall AfterEntry(Table& top, const toml::node& node, size_t index) {
    namespace fs = contract::scenario;
    const std::string name = "after_entry[" + std::to_string(index) + "]";
    const toml::table* t = node.as_table();
    if (t == nullptr) top.Fail(name, "must be a table", &node);
    Table c(*t, name, file_);
    AfterEntryCall call;
    auto protocol = c.String("protocol");
    if (!protocol) c.Fail(c.Name("protocol"), "is required", &node);
    call.protocol = contract::ProtocolIndex(protocol->c_str());
    if (call.protocol == contract::kProtocolCount) {
      std::string known;
      for (const auto& p : contract::kProtocols) known += (known.empty() ? "" : ", ") + std::string(p.name);
      c.Fail(c.Name("protocol"), QuotedValue(*protocol) + " is not a protocol the firmware can call (" + known + ")",
             c.Get("protocol"));
    }
    const contract::ProtocolInfo& info = contract::kProtocols[call.protocol];
    std::string members;
    for (uint32_t m = 0; m < info.memberCount; ++m) {
      members += (m == 0 ? "" : ", ") + std::to_string(m) + " " + info.members[m].name;
    }
    const toml::node* member = c.Get("member");
    if (member == nullptr) c.Fail(c.Name("member"), "is required", &node);
    if (auto text = member->value_exact<std::string>()) {
      call.member = contract::MemberIndex(info, text->c_str());
      if (call.member == info.memberCount) {
        c.Fail(c.Name("member"), QuotedValue(*text) + " is not a member of " + info.name + " (" + members + ")", member);
      }
    } else {
      uint64_t m = c.UnsignedValue(*member, c.Name("member"), UINT64_MAX);
      if (m >= info.memberCount) {
        c.Fail(c.Name("member"),
               std::to_string(m) + " is beyond the " + std::to_string(info.memberCount) + " members of " + info.name +
                   " (" + members + ")",
               member);
      }
      call.member = static_cast<uint32_t>(m);
    }
    if (auto find = c.String("find")) {
      if (*find == "locate") {
        call.lookup = fs::Lookup::kLocateProtocol;
      } else if (*find == "image_handle") {
        call.lookup = fs::Lookup::kImageHandle;
      } else {
        c.Fail(c.Name("find"), QuotedValue(*find) + " is not \"locate\" or \"image_handle\"", c.Get("find"));
      }
    }
    const contract::ProtocolMember& m = info.members[call.member];
    std::string parameters;
    for (uint32_t p = 0; p < m.parameterCount; ++p) {
      parameters += (p == 0 ? "" : ", ") + std::string(m.parameterNames[p]);
    }
    const std::string takes = std::string(m.name) + " takes " + std::to_string(m.parameterCount) + " (" + parameters + ")";
    if (const toml::array* args = c.Array("args")) {
      for (size_t a = 0; a < args->size(); ++a) {
        call.arguments.push_back(Argument(c, *args->get(a), c.Name("args[" + std::to_string(a) + "]")));
      }
      if (call.arguments.size() != m.parameterCount) {
        c.Fail(c.Name("args"), std::to_string(call.arguments.size()) + " arguments given; " + takes, c.Get("args"));
      }
    } else if (auto conforming = ConformingArguments(m)) {
      call.arguments = *conforming;
    } else {
      c.Fail(c.Name("args"), "is required: " + takes, &node);
    }
    c.CheckAllUsed();
    return call;
  }

  // "this", "out", "null", or a value (an integer, or a string for values above 2^63).
  CallArgument Argument(Table& t, const toml::node& node, const std::string& name) {
    namespace fs = contract::scenario;
    if (auto text = node.value_exact<std::string>()) {
      if (*text == "this") return CallArgument{fs::Argument::kThis, 0};
      if (*text == "out") return CallArgument{fs::Argument::kOutCell, 0};
      if (*text == "null") return CallArgument{fs::Argument::kValue, 0};
      if (auto v = Table::ParseUnsigned(*text)) return CallArgument{fs::Argument::kValue, *v};
      t.Fail(name, QuotedValue(*text) + " is not \"this\", \"out\", \"null\" or a number", &node);
    }
    return CallArgument{fs::Argument::kValue, t.UnsignedValue(node, name, UINT64_MAX)};
  }

  VariableConfig Variable(Table& top, const toml::node& node, size_t index) {
    const std::string key = "variables[" + std::to_string(index) + "]";
    const toml::table* t = node.as_table();
    if (t == nullptr) top.Fail(key, "must be a table", &node);
    Table v(*t, key, file_);
    VariableConfig variable;
    auto name = v.String("name");
    auto vendor = v.GuidValue("guid");
    if (!name || !vendor) v.Fail(key, "needs name and guid", &node);
    if (name->find('\0') != std::string::npos)
      v.Fail(v.Name("name"), "a name cannot hold a NUL character", v.Get("name"));
    if (name->size() > firmware_limits::kVariableNameChars) {
      v.Fail(v.Name("name"),
             "the firmware holds names of at most " + std::to_string(firmware_limits::kVariableNameChars) +
                 " characters, not " + std::to_string(name->size()),
             v.Get("name"));
    }
    for (char c : *name) {
      variable.name += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    variable.vendor = *vendor;
    variable.attributes = static_cast<uint32_t>(v.Unsigned("attributes", UINT32_MAX).value_or(7));
    variable.data = v.Bytes("data").value_or(std::vector<uint8_t>{});
    if (variable.data.size() > firmware_limits::kVariableDataBytes) {
      v.Fail(v.Name("data"),
             "the firmware holds at most " + std::to_string(firmware_limits::kVariableDataBytes) +
                 " data bytes a variable, not " + std::to_string(variable.data.size()),
             v.Get("data"));
    }
    v.CheckAllUsed();
    return variable;
  }

  void Uart(Table& board, const std::string& key, UartConfig& uart) {
    const toml::table* t = board.SubTable(key);
    if (t == nullptr) return;
    Table u(*t, board.Name(key), file_);
    ReadKeys(u, schema::kUartKeys, uart);
    if (const toml::array* changes = u.Array("modem_changes")) {
      bool cts = uart.clearToSend;
      bool dsr = uart.dataSetReady;
      for (size_t i = 0; i < changes->size(); ++i) {
        const std::string name = u.Name("modem_changes") + "[" + std::to_string(i) + "]";
        const toml::table* c = (*changes)[i].as_table();
        if (c == nullptr) u.Fail(name, "must be a table { at_us, cts, dsr }", &(*changes)[i]);
        Table m(*c, name, file_);
        const auto at = m.Unsigned("at_us", kMaxModemChangeMicroseconds);
        if (!at) m.Fail(name, "needs at_us, the emulated time of the change", &(*changes)[i]);
        const uint64_t picoseconds = *at * 1'000'000;
        if (!uart.modemChanges.empty() && picoseconds <= uart.modemChanges.back().picoseconds) {
          m.Fail(m.Name("at_us"), std::to_string(*at) + " is not after the change before it", m.Get("at_us"));
        }
        if (auto v = m.Bool("cts")) cts = *v;
        if (auto v = m.Bool("dsr")) dsr = *v;
        m.CheckAllUsed();
        uart.modemChanges.push_back({picoseconds, cts, dsr});
      }
    }
    u.CheckAllUsed();
  }

  void SuperIoDevice(Table& board, const std::string& key, SuperIoDeviceConfig& device) {
    const toml::table* t = board.SubTable(key);
    if (t == nullptr) return;
    Table d(*t, board.Name(key), file_);
    ReadKeys(d, schema::kSuperIoDeviceKeys, device);
    d.CheckAllUsed();
  }

  // The keys of a fixed-shape table, in the schema's order.
  template <class Config, size_t N>
  void ReadKeys(Table& t, const schema::Key<Config> (&keys)[N], Config& config) {
    for (const schema::Key<Config>& key : keys) {
      switch (key.kind) {
        case schema::KeyKind::kNumber:
          if (auto v = t.Unsigned(key.name, key.max)) key.set(config, *v);
          break;
        case schema::KeyKind::kNumberOrBool:
          if (const toml::node* n = t.Get(key.name)) {
            const auto b = n->value_exact<bool>();
            key.set(config, b ? (*b ? 1 : 0) : t.UnsignedValue(*n, t.Name(key.name), key.max));
          }
          break;
        case schema::KeyKind::kBool:
          if (auto v = t.Bool(key.name)) key.set(config, *v ? 1 : 0);
          break;
        case schema::KeyKind::kPowerState:
          if (auto v = PowerState(t, key.name)) key.set(config, *v);
          break;
        case schema::KeyKind::kLocation:
          if (auto v = Location(t, key.name)) key.set(config, schema::PackLocation(*v));
          break;
        case schema::KeyKind::kBarSpace:
          if (auto space = t.String(key.name)) {
            if (*space != "io" && *space != "memory") {
              t.Fail(t.Name(key.name), QuotedValue(*space) + " is not \"io\" or \"memory\"", t.Get(key.name));
            }
            key.set(config, *space == "memory" ? 1 : 0);
          }
          break;
        case schema::KeyKind::kTable:
          break;  // its owner reads it
      }
    }
  }

  // "BUS:DEVICE.FUNCTION" in decimal, as in "0:28.0".
  std::optional<PciAddress> Location(Table& t, const std::string& key) {
    auto text = t.String(key);
    if (!text) return std::nullopt;
    unsigned bus = 0, device = 0, function = 0;
    char tail = 0;
    if (std::sscanf(text->c_str(), "%u:%u.%u%c", &bus, &device, &function, &tail) != 3 || bus > 0xFF || device > 31 ||
        function > 7 || !std::isdigit(static_cast<unsigned char>((*text)[0]))) {
      t.Fail(t.Name(key), QuotedValue(*text) + " is not BUS:DEVICE.FUNCTION (bus 0..255, device 0..31, function 0..7)",
             t.Get(key));
    }
    return PciAddress{static_cast<uint8_t>(bus), static_cast<uint8_t>(device), static_cast<uint8_t>(function)};
  }

  // PMCSR bits 1:0: 0..3, or "D0", "D1", "D2", "D3hot".
  std::optional<uint8_t> PowerState(Table& t, const std::string& key) {
    const toml::node* node = t.Get(key);
    if (node == nullptr) return std::nullopt;
    if (auto s = node->value_exact<std::string>()) {
      static const char* const kNames[] = {"D0", "D1", "D2", "D3hot"};
      for (uint8_t state = 0; state < 4; ++state) {
        if (*s == kNames[state]) return state;
      }
      t.Fail(t.Name(key), QuotedValue(*s) + " is not D0, D1, D2 or D3hot", node);
    }
    return static_cast<uint8_t>(t.UnsignedValue(*node, t.Name(key), 3));
  }

  PciBridgeConfig PciBridge(Table& pci, const toml::node& node, size_t index) {
    const std::string key = pci.Name("bridges[" + std::to_string(index) + "]");
    const toml::table* t = node.as_table();
    if (t == nullptr) pci.Fail(key, "must be a table", &node);
    Table b(*t, key, file_);
    PciBridgeConfig bridge;
    ReadKeys(b, schema::kBridgeKeys, bridge);
    b.CheckAllUsed();
    return bridge;
  }

  PciSerialConfig PciSerialUart(Table& pci, const toml::table& t) {
    Table s(t, pci.Name("serial"), file_);
    PciSerialConfig serial;
    ReadKeys(s, schema::kSerialKeys, serial);
    Uart(s, "uart", serial.uart);
    s.CheckAllUsed();
    return serial;
  }

  void Pci(Table& board, const toml::table& t, PciTopologyConfig& pci) {
    Table p(t, board.Name("pci"), file_);
    if (const toml::array* bridges = p.Array("bridges")) {
      for (size_t i = 0; i < bridges->size(); ++i) {
        pci.bridges.push_back(PciBridge(p, *bridges->get(i), i));
      }
    }
    if (const toml::table* serial = p.SubTable("serial")) {
      pci.serial = PciSerialUart(p, *serial);
    }
    p.CheckAllUsed();
  }

  void Board(const toml::table& t, BoardConfig& board) {
    Table b(t, "board", file_);
    if (auto v = b.Unsigned("register_fc", 0xFF)) board.hostBridgeRegisterFC = static_cast<uint8_t>(*v);
    if (const toml::node* n = b.Get("register_window_bar")) {
      if (auto s = n->value_exact<std::string>(); s && *s == "hidden") {
        board.registerWindowBar.reset();
      } else {
        board.registerWindowBar = static_cast<uint32_t>(b.UnsignedValue(*n, "board.register_window_bar", UINT32_MAX));
      }
    }
    if (auto on = b.Bool("lpc_decode")) {
      board.lpcDecodeRanges = *on ? BoardConfig::kLpcDecodeRangesOn : 0;
      board.lpcDecodeEnables = *on ? BoardConfig::kLpcDecodeEnablesOn : 0;
    }
    // The print level is CMOS bytes 0x7A..0x7D: set by cmos_print_level or
    // by board.cmos, not both.
    constexpr uint64_t kPrintLevelFirst = 0x7A;
    constexpr uint64_t kPrintLevelLast = 0x7D;
    const toml::node* printLevel = b.Get("cmos_print_level");
    if (auto v = b.Unsigned("cmos_print_level", UINT32_MAX)) {
      board::SetCmosPrintLevel(board.cmos, static_cast<uint32_t>(*v));
    }
    if (const toml::table* cmos = b.SubTable("cmos")) {
      Table c(*cmos, "board.cmos", file_);
      std::map<uint64_t, std::pair<std::string, const toml::node*>> seen;
      for (const auto& [key, node] : *cmos) {
        std::string k(key.str());
        auto index = Table::ParseUnsigned(k);
        if (!index || *index > 0x7F)
          c.Fail(c.Name(k.substr(0, kMaxQuotedCharacters)), "a CMOS index must be 0..0x7F", &node);
        auto [it, fresh] = seen.emplace(*index, std::make_pair(k, &node));
        if (!fresh) {
          c.Fail(c.Name(k), "the same CMOS byte as " + c.Name(it->second.first) + AtLine(it->second.second), &node);
        }
        if (printLevel != nullptr && *index >= kPrintLevelFirst && *index <= kPrintLevelLast) {
          c.Fail(c.Name(k),
                 "conflicts with board.cmos_print_level" + AtLine(printLevel) + " (both set CMOS bytes 0x7A..0x7D)",
                 &node);
        }
        board.cmos[*index] = static_cast<uint8_t>(*c.Unsigned(k, 0xFF));
      }
      c.CheckAllUsed();
    }
    if (const toml::table* uart = b.SubTable("uart")) {
      Table u(*uart, "board.uart", file_);
      Uart(u, "3F8", board.uarts[kUartComA]);
      Uart(u, "2F8", board.uarts[kUartComB]);
      u.CheckAllUsed();
    }
    if (const toml::table* superIo = b.SubTable("super_io")) {
      Table s(*superIo, "board.super_io", file_);
      SuperIoDevice(s, "device3", board.superIoUarts[kUartComA]);
      SuperIoDevice(s, "device2", board.superIoUarts[kUartComB]);
      s.CheckAllUsed();
    }
    if (const toml::table* pci = b.SubTable("pci")) {
      Pci(b, *pci, board.pci);
    }
    if (const toml::table* cost = b.SubTable("cost")) {
      Table c(*cost, "board.cost", file_);
      // At most 1 ms an event, so a whole run's clock (a picosecond count)
      // cannot wrap around and give a meaningless boot time.
      constexpr uint64_t kMaxCostPs = 1'000'000'000;
      // At least 1 ps: with a cost of 0 the clock stands still and every
      // wait for the clock spins until the instruction budget runs out.
      auto positive = [&](const char* key, uint64_t& field) {
        if (auto v = c.Unsigned(key, kMaxCostPs)) {
          if (*v == 0) c.Fail(c.Name(key), "must be at least 1 (with 0 the emulated clock never moves)", c.Get(key));
          field = *v;
        }
      };
      positive("instruction_ps", board.cost.picosecondsPerInstruction);
      positive("port_access_ps", board.cost.picosecondsPerPortAccess);
      positive("mmio_access_ps", board.cost.picosecondsPerMmioAccess);
      board.cost.eventDrivenWaits = c.Bool("event_driven_waits").value_or(true);
      c.CheckAllUsed();
    }
    b.CheckAllUsed();
  }

  std::string file_;
  std::filesystem::path baseDir_;
  const ScenarioContext& context_;
};

}  // namespace

std::string QuotedValue(std::string_view text) {
  if (text.size() <= kMaxQuotedCharacters) {
    return "\"" + std::string(text) + "\"";
  }
  return "\"" + std::string(text.substr(0, kMaxQuotedCharacters)) + "\"... (" + std::to_string(text.size()) +
         " characters)";
}

Scenario ParseScenario(std::string_view text, const std::string& name, const std::filesystem::path& baseDir,
                       const ScenarioContext& context) {
  toml::table root;
  try {
    root = toml::parse(text, name);
  } catch (const toml::parse_error& e) {
    std::string description(e.description());
    for (char& c : description) {
      if (c == '\n') c = ' ';
    }
    throw InputError(name + ":" + std::to_string(e.source().begin.line) + ":" +
                     std::to_string(e.source().begin.column) + ": " + description);
  }
  Parser parser(name, baseDir, context);
  Scenario s = parser.Parse(root);
  if (auto problem = ValidateBoardConfig(s.board)) {
    throw InputError(name + ": board." + *problem);
  }
  return s;
}

Scenario LoadScenario(const std::filesystem::path& file, const ScenarioContext& context) {
  auto bytes = ReadRunInput(file, InputKind::kScenario);
  std::string text(bytes.begin(), bytes.end());
  Scenario s = ParseScenario(text, file.string(), file.parent_path(), context);
  s.file = file;
  return s;
}

}  // namespace qv::emu
