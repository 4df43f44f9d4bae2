// Reading one table of a scenario file: typed keys, each failing with the
// file, line and key's full name; keys left unread reported as unknown.
// For the scenario reader's files only.
#pragma once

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

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace qv::emu::reading {

inline unsigned LineOf(const toml::node* node) {
  return node != nullptr && node->source().begin ? node->source().begin.line : 0;
}

inline std::string AtLine(const toml::node* node) {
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
inline void AtMost(const Table& table, const std::string& key, size_t index, size_t capacity, const char* what,
                   const toml::node& node) {
  if (index >= capacity) {
    table.Fail(key, "the firmware holds at most " + std::to_string(capacity) + " " + what, &node);
  }
}

}  // namespace qv::emu::reading
