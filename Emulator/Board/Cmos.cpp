/*
 * Implements the index and data pair: a write to offset 0 selects the byte that data accesses then
 * read or replace, without advancing the index.
 */
#include "Emulator/Board/Cmos.h"

namespace qv::emu {
namespace {

constexpr std::uint8_t INDEX_NMI_MASK = 0x80;

}  // namespace

std::uint8_t Cmos::Read(unsigned offset) const {
  if (offset == 0) {
    return state_.index;
  }
  return state_.bytes[state_.index & ~INDEX_NMI_MASK & 0x7F];
}

void Cmos::Write(unsigned offset, std::uint8_t value) {
  if (offset == 0) {
    state_.index = value;
    return;
  }
  state_.bytes[state_.index & ~INDEX_NMI_MASK & 0x7F] = value;
}

}  // namespace qv::emu
