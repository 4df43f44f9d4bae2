// The emulator's board model behind the host IoLib, for whole host-linked
// driver runs: every port and memory access the driver makes reaches the same
// device models (LPC decode, register window, Super I/O, both 16550s, CMOS,
// signal ports) that the emulator gives the real image.
//
//   qv::test::BoardBus board;
//   board.Config().cmos[0x7A] = 0x42;   // before the first access
//   qv::host::ScopedBus plugged(board);
#pragma once

#include "Emulator/Board/Board.h"
#include "Kit/HostIoLib/HostBus.h"

#include <cstdint>
#include <memory>

namespace qv::test {

class BoardBus : public qv::host::Bus {
 public:
  // The board is built from this at the first access; change it before.
  qv::emu::BoardConfig& Config() { return config_; }
  // Little-endian into CMOS 0x7A..0x7D.
  void SetCmosPrintLevel(std::uint32_t level);

  qv::emu::Board& Board();

  std::uint64_t Read(qv::host::Space space, std::uint64_t address, unsigned width) override;
  void Write(qv::host::Space space, std::uint64_t address, unsigned width, std::uint64_t value) override;

 private:
  qv::emu::BoardConfig config_;
  std::unique_ptr<qv::emu::Board> board_;
};

}  // namespace qv::test
