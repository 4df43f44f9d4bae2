// A scenario file read into a Scenario: its top level, the paths it names
// and [qemu]; the firmware's tables and the board are read apart
// (FirmwareSections.cpp, BoardSection.cpp), each table through
// ScenarioTable.h.
#include <Scenario/ScenarioSections.h>

#include <fstream>
#include <sstream>

namespace qv::emu {

namespace {

using reading::AtMost;
using reading::EntryTpl;
using reading::LineOf;
using reading::ReadBoard;
using reading::ReadFirmwareTables;
using reading::Table;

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
    ReadFirmwareTables(top, s.firmware);
    if (const toml::table* t = top.SubTable("board")) {
      ReadBoard(*t, file_, s.board);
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

  // Checks the text, replaces the two placeholders and then puts a relative result under baseDir_.
  // It does not look at the disk, so a missing file comes to light only when something opens it.
  std::filesystem::path Resolve(Table& table, const std::string& key, const std::string& text,
                                const toml::node* node) const {
    // Operating system calls take paths as C strings, which would end at an embedded NUL and name
    // a different file.
    if (text.find('\0') != std::string::npos) {
      table.Fail(key, "a path cannot hold a NUL character (\\u0000)", node);
    }
    if (text.empty()) {
      table.Fail(key, "must not be empty", node);
    }
    std::string path = text;
    auto substitute = [&](const std::string& name, const std::filesystem::path& value) {
      // Searches from the start again after each replacement until the name no longer occurs, so a
      // placeholder may appear more than once.
      for (size_t at; (at = path.find(name)) != std::string::npos;) {
        path.replace(at, name.size(), value.string());
      }
    };
    substitute("${build}", context_.buildDir);
    substitute("${source}", context_.sourceDir);
    std::filesystem::path p(path);
    // Normalising is purely textual: "../a.fv" under /s/t becomes /s/a.fv, without following
    // symbolic links.
    return p.is_absolute() ? p.lexically_normal() : (baseDir_ / p).lexically_normal();
  }

  // Each Table holds a reference to this string, so it must not change while a parse is running.
  std::string file_;
  std::filesystem::path baseDir_;
  // Borrowed from the caller, whose context has to outlive the Parser.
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
  // Declared outside the try block because the Parser below reads nodes that belong to it.
  toml::table root;
  try {
    root = toml::parse(text, name);
  } catch (const toml::parse_error& e) {
    std::string description(e.description());
    // The message has to stay on one line, so line ends inside the library's description become
    // spaces.
    for (char& c : description) {
      if (c == '\n') c = ' ';
    }
    throw InputError(name + ":" + std::to_string(e.source().begin.line) + ":" +
                     std::to_string(e.source().begin.column) + ": " + description);
  }
  Parser parser(name, baseDir, context);
  Scenario s = parser.Parse(root);
  // Runs last because it needs the complete board, defaults and file values together. Its text is
  // put behind "board." to name the setting.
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
