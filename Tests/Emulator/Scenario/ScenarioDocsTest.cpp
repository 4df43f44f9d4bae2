// docs/scenario.md's key tables against the one schema the reader and the
// writer use: the same keys in the same order, and the defaults it names
// are the configuration's.
#include <Scenario/ScenarioSchema.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qv::emu {
namespace {

// A file that cannot be opened gives no lines, hence no rows, and the comparison with the schema's
// keys then fails instead of passing on nothing.
std::vector<std::string> DocLines() {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/docs/scenario.md");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Strips spaces and backticks from both ends only; those inside stay, so a cell of several quoted
// keys can still be split at "`, `".
std::string Trim(std::string text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '`')) text.erase(text.begin());
  while (!text.empty() && (text.back() == ' ' || text.back() == '`')) text.pop_back();
  return text;
}

// Gives at least one part, an empty one for empty text. `by` must not be empty, or the search
// would never advance.
std::vector<std::string> Split(const std::string& text, const std::string& by) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(by, from)) != std::string::npos; from = at + by.size()) {
    parts.push_back(Trim(text.substr(from, at - from)));
  }
  parts.push_back(Trim(text.substr(from)));
  return parts;
}

// The two lists run in parallel when the row gives one default per key; ExpectTableMatches
// compares defaults only when their sizes agree.
struct Row {
  std::vector<std::string> keys;
  std::vector<std::string> defaults;
};

// The rows of the first table after the line that starts with `marker`.
std::vector<Row> TableAfter(const std::string& marker) {
  const auto lines = DocLines();
  std::vector<Row> rows;
  size_t i = 0;
  while (i < lines.size() && lines[i].rfind(marker, 0) != 0) ++i;
  while (i < lines.size() && lines[i].rfind("| Key", 0) != 0) ++i;
  // Skips the heading and the dashes under it, then takes rows up to the first line that does not
  // start with a pipe. A marker that is not found leaves `i` at the end and gives no rows.
  for (i += 2; i < lines.size() && lines[i].rfind('|', 0) == 0; ++i) {
    // Without its leading pipe the key cell comes first. A row such as "| `a`, `b` | 1, 2 |" gives
    // the keys a and b and the defaults 1 and 2.
    const auto cells = Split(lines[i].substr(1), "|");
    rows.push_back({Split(cells.at(0), "`, `"), Split(cells.at(1), ", ")});
  }
  return rows;
}

// What a default's text says the value is; nothing when it names no value
// (another key, prose).
std::optional<uint64_t> DocumentedValue(schema::KeyKind kind, std::string text) {
  // Only the first word counts, so a remark after the value is ignored: "4 (note)" is read as 4.
  text = text.substr(0, text.find(' '));
  if (text == "true" || text == "false") return text == "true";
  if (kind == schema::KeyKind::kPowerState && text == "\"D0\"") return 0;
  if (kind == schema::KeyKind::kBarSpace) return text == "\"memory\"";
  if (kind == schema::KeyKind::kLocation && text.size() > 2 && text.front() == '"') {
    unsigned bus = 0, device = 0, function = 0;
    if (std::sscanf(text.c_str(), "\"%u:%u.%u\"", &bus, &device, &function) != 3) return std::nullopt;
    return schema::PackLocation(
        PciAddress{static_cast<uint8_t>(bus), static_cast<uint8_t>(device), static_cast<uint8_t>(function)});
  }
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  // Base 0 takes the prefix into account: "0x3F8" gives 1016 and "12" gives 12.
  return std::stoull(text, nullptr, 0);
}

// Documented keys are matched to the schema by position, with `next` running on across rows. A key
// out of place may therefore also report a wrong default before the name lists are compared.
template <class Config, size_t N>
void ExpectTableMatches(const std::string& marker, const schema::Key<Config> (&keys)[N]) {
  SCOPED_TRACE(marker);
  std::vector<std::string> documented;
  const Config defaults{};
  size_t next = 0;
  for (const Row& row : TableAfter(marker)) {
    for (size_t k = 0; k < row.keys.size(); ++k, ++next) {
      documented.push_back(row.keys[k]);
      // The name is already recorded, so a key past the schema's end still fails the final
      // comparison; only its default is skipped. A table key has no single value to compare.
      if (next >= N || row.defaults.size() != row.keys.size() || keys[next].kind == schema::KeyKind::kTable) continue;
      if (const auto value = DocumentedValue(keys[next].kind, row.defaults[k])) {
        EXPECT_EQ(*value, keys[next].get(defaults)) << "the default of " << row.keys[k];
      }
    }
  }
  std::vector<std::string> declared;
  for (const auto& key : keys) declared.push_back(key.name);
  EXPECT_EQ(documented, declared);
}

// A default written as `key = value, ...` in the [board] table's row.
template <class Config, size_t N>
void ExpectInlineDefaultsMatch(const std::string& rowKey, const schema::Key<Config> (&keys)[N]) {
  SCOPED_TRACE(rowKey);
  std::vector<std::string> documented;
  for (const Row& row : TableAfter("## `[board]`")) {
    if (row.keys.at(0) != rowKey) continue;
    std::string cell;
    // TableAfter has split the cell at every ", ", which also separates the pairs inside it.
    // Joining the parts restores "lcr = 3, divisor = 1", which is then split into pairs and each
    // pair at " = ".
    for (const auto& part : row.defaults) cell += (cell.empty() ? "" : ", ") + part;
    const Config defaults{};
    for (const std::string& pair : Split(cell, ", ")) {
      const auto parts = Split(pair, " = ");
      ASSERT_EQ(parts.size(), 2u) << pair;
      documented.push_back(parts[0]);
      for (const auto& key : keys) {
        if (parts[0] == key.name) {
          // A default whose text names no value fails here, since an empty optional equals no
          // number; ExpectTableMatches skips such a default.
          EXPECT_EQ(DocumentedValue(key.kind, parts[1]), key.get(defaults)) << "the default of " << parts[0];
        }
      }
    }
  }
  std::vector<std::string> declared;
  for (const auto& key : keys) {
    // Table keys are left out of the expected list, so the inline default must not name them
    // either.
    if (key.kind != schema::KeyKind::kTable) declared.push_back(key.name);
  }
  EXPECT_EQ(documented, declared);
}

TEST(ScenarioDocs, KeyTablesListTheSchemasKeysAndDefaults) {
  ExpectTableMatches("`[board.cost]`", schema::kCostKeys);
  ExpectTableMatches("`[[board.pci.bridges]]`", schema::kBridgeKeys);
  ExpectTableMatches("`[board.pci.serial]`", schema::kSerialKeys);
  ExpectInlineDefaultsMatch("uart.3F8", schema::kUartKeys);
  ExpectInlineDefaultsMatch("super_io.device3", schema::kSuperIoDeviceKeys);
}

}  // namespace
}  // namespace qv::emu
