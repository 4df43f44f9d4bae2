// Small helpers shared by the board tests: a board whose clock moves one
// picosecond per guest instruction (so a test can stand at any instant),
// and the access sequences firmware uses to reach configuration space and
// the Super I/O.
#pragma once

#include <cstdint>

#include "Emulator/Board/Board.h"

namespace qv::emu::test {

inline constexpr std::uint64_t kPortCost = 1'000'000;
inline constexpr std::uint64_t kMmioCost = 100'000;

inline BoardConfig TestConfig() {
  BoardConfig config;
  config.cost.picosecondsPerInstruction = 1;
  config.cost.picosecondsPerPortAccess = kPortCost;
  config.cost.picosecondsPerMmioAccess = kMmioCost;
  return config;
}

inline std::uint32_t ConfigAddress(unsigned bus, unsigned device, unsigned function, unsigned reg) {
  return 0x80000000u | bus << 16 | device << 11 | function << 8 | (reg & 0xFC);
}

inline std::uint64_t WindowAddress(unsigned bus, unsigned device, unsigned function, unsigned reg) {
  return 0x80000000ull | bus << 20 | device << 15 | function << 12 | reg;
}

// Mechanism #1: address to 0xCF8, data at 0xCFC plus the register's low bits.
inline std::uint32_t Cf8Read(Board& board, unsigned bus, unsigned device, unsigned function, unsigned reg,
                             unsigned width = 4) {
  board.IoWrite(0xCF8, 4, ConfigAddress(bus, device, function, reg));
  return static_cast<std::uint32_t>(board.IoRead(static_cast<std::uint16_t>(0xCFC + (reg & 3)), width));
}

inline void Cf8Write(Board& board, unsigned bus, unsigned device, unsigned function, unsigned reg, std::uint32_t value,
                     unsigned width = 4) {
  board.IoWrite(0xCF8, 4, ConfigAddress(bus, device, function, reg));
  board.IoWrite(static_cast<std::uint16_t>(0xCFC + (reg & 3)), width, value);
}

inline void EnableLpcDecode(Board& board) { Cf8Write(board, 0, 31, 0, 0x80, 0x340B1010); }

inline void SuperIoWrite(Board& board, std::uint8_t index, std::uint8_t value) {
  board.IoWrite(0x4E, 1, index);
  board.IoWrite(0x4F, 1, value);
}

inline std::uint8_t SuperIoRead(Board& board, std::uint8_t index) {
  board.IoWrite(0x4E, 1, index);
  return static_cast<std::uint8_t>(board.IoRead(0x4F, 1));
}

inline void PlaceSuperIoUart(Board& board, std::uint8_t logicalDevice, std::uint16_t base, std::uint8_t activate) {
  SuperIoWrite(board, 0x07, logicalDevice);
  SuperIoWrite(board, 0x60, static_cast<std::uint8_t>(base >> 8));
  SuperIoWrite(board, 0x61, static_cast<std::uint8_t>(base & 0xFF));
  SuperIoWrite(board, 0x30, activate);
}

// A board on which firmware already opened decoding and placed both UARTs
// at 0x3F8 (logical device 3) and 0x2F8 (logical device 2).
inline BoardConfig BroughtUpConfig() {
  BoardConfig config = TestConfig();
  config.lpcDecodeRanges = BoardConfig::kLpcDecodeRangesOn;
  config.lpcDecodeEnables = BoardConfig::kLpcDecodeEnablesOn;
  config.superIoUarts[kUartComA] = {0x01, 0x3F8, 4};
  config.superIoUarts[kUartComB] = {0x01, 0x2F8, 3};
  return config;
}

}  // namespace qv::emu::test
