// Hexadecimal text, the one way every report, message and reader of the
// host side writes and reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::emu {

enum class HexCase { kUpper, kLower };

// The digits of a value, no leading zeros: "1F" (or "1f").
std::string HexDigits(uint64_t value, HexCase letters = HexCase::kUpper);
// "0x1F": how reports and messages write a number.
std::string HexAddress(uint64_t value);

// A digit's value (either case); -1 for anything else.
int HexDigitValue(char c);
// The value of 1 to 16 hexadecimal digits of either case, and nothing else.
std::optional<uint64_t> ParseHexDigits(std::string_view digits);

// Two digits a byte, in order.
std::string HexBytes(std::span<const uint8_t> bytes, HexCase letters = HexCase::kUpper);
// The bytes of an even number of hexadecimal digits of either case.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view digits);

}  // namespace qv::emu
