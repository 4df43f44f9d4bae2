/*
 * Routes port accesses to the emulated board's IoRead and IoWrite and the rest to its MMIO calls.
 * Both paths go through Board(), which builds the board on the first call and keeps it.
 */
#include "Tests/Support/BoardBus/BoardBus.h"

namespace qv::test {

void BoardBus::SetCmosPrintLevel(std::uint32_t level) {
  for (unsigned i = 0; i < 4; ++i) {
    // A level of 0x80000042 stores 0x42 at 0x7A, zero at 0x7B and 0x7C, and 0x80 at 0x7D.
    config_.cmos[0x7A + i] = static_cast<std::uint8_t>(level >> (8 * i));
  }
}

qv::emu::Board& BoardBus::Board() {
  if (!board_) {
    board_ = std::make_unique<qv::emu::Board>(config_);
  }
  return *board_;
}

std::uint64_t BoardBus::Read(qv::host::Space space, std::uint64_t address, unsigned width) {
  return space == qv::host::Space::Port ? Board().IoRead(static_cast<std::uint16_t>(address), width)
                                        : Board().MmioRead(address, width);
}

void BoardBus::Write(qv::host::Space space, std::uint64_t address, unsigned width, std::uint64_t value) {
  if (space == qv::host::Space::Port) {
    Board().IoWrite(static_cast<std::uint16_t>(address), width, value);
  } else {
    Board().MmioWrite(address, width, value);
  }
}

}  // namespace qv::test
