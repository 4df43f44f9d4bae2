/*
 * Turns dependency-expression text into opcode bytes in two passes. The text is first split into
 * blank-separated words, then each word is looked up in a fixed table and written as one byte.
 * PUSH, BEFORE and AFTER also consume the following word as a GUID and append its bytes. Any
 * failure throws, so a caller gets the whole encoding or none of it.
 */
#include <Volume/DepexAssembler.h>

#include <Formats/Depex.h>
#include <Volume/GuidText.h>
#include <Volume/VolumeBuilder.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

namespace qv::emu::volume {

namespace fv = formats;

namespace {

constexpr std::array<std::pair<std::string_view, uint8_t>, 10> kOpcodes{{
    {"BEFORE", fv::kDepexBefore},
    {"AFTER", fv::kDepexAfter},
    {"PUSH", fv::kDepexPush},
    {"AND", fv::kDepexAnd},
    {"OR", fv::kDepexOr},
    {"NOT", fv::kDepexNot},
    {"TRUE", fv::kDepexTrue},
    {"FALSE", fv::kDepexFalse},
    {"END", fv::kDepexEnd},
    {"SOR", fv::kDepexSor},
}};

// Changes only a to z, so the result does not depend on the locale.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::vector<uint8_t> AssembleDepex(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find_first_not_of(" \t\n", at);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t\n", start);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  std::vector<uint8_t> out;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string word = Upper(words[i]);
    const auto* found =
        std::find_if(kOpcodes.begin(), kOpcodes.end(), [&](const auto& op) { return op.first == word; });
    if (found == kOpcodes.end()) {
      throw VolumeError(fmt::format("dependency expression: unknown opcode '{}'", words[i]));
    }
    out.push_back(found->second);
    if (found->second == fv::kDepexPush || found->second == fv::kDepexBefore || found->second == fv::kDepexAfter) {
      // A missing operand and an unreadable one both become nullopt and share the error below.
      std::optional<fv::FormatGuid> guid = i + 1 < words.size() ? ParseGuidText(words[i + 1]) : std::nullopt;
      if (!guid) {
        throw VolumeError(fmt::format("dependency expression: {} wants a GUID", word));
      }
      const auto* p = reinterpret_cast<const uint8_t*>(&*guid);
      out.insert(out.end(), p, p + sizeof *guid);
      // Steps over the operand, which would otherwise be looked up as an opcode.
      ++i;
    }
  }
  return out;
}

}  // namespace qv::emu::volume
