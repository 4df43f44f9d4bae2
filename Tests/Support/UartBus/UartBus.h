// Just enough of the board for a whole host-linked driver run: PCI
// configuration mechanism #1 (0xCF8/0xCFC) with the LPC bridge (0:31.0) and
// the BAR of the register window function (0:31.1), the window's two decode
// registers, the Super I/O, the two 16550s at 0x3F8 and 0x2F8, CMOS and the
// signal ports.
//
// Decode gating lives here: a UART answers only when the LPC bridge forwards
// its range (decode register 0x80, COM A at 0x3F8 / COM B at 0x2F8, with its
// enable bit) and the Super I/O has its logical device (3 for 0x3F8, 2 for
// 0x2F8) active at that base. The Super I/O itself answers only once the
// bridge enables the 0x4E/0x4F configuration port. Anything that does not
// decode reads all ones and drops writes.
//
//   qv::test::UartBus board;
//   board.SetCmos(0x7A, 0x42);
//   qv::host::ScopedBus plugged(board);
#pragma once

#include "Kit/HostIoLib/HostBus.h"
#include "Tests/Support/UartBus/SuperIo.h"
#include "Tests/Support/UartBus/Uart16550.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

struct SignalWrite {
  std::uint64_t port;
  unsigned width;  // bytes
  std::uint64_t value;

  bool operator==(const SignalWrite &) const = default;
};

class UartBus : public qv::host::Bus {
 public:
  static constexpr std::uint32_t kDefaultWindowBar = 0xFD000000;
  static constexpr std::uint64_t kDecodeRangesOffset = 0xEF2770;
  static constexpr std::uint64_t kDecodeEnablesOffset = 0xEF2774;

  // The value BAR 0 of 0:31.1 reads; ~0u models a function that is absent.
  void SetWindowBar(std::uint32_t bar) { windowBar_ = bar; }
  void SetCmos(std::uint8_t index, std::uint8_t value) { cmos_[index & 0x7F] = value; }
  // Little-endian into CMOS 0x7A..0x7D.
  void SetCmosPrintLevel(std::uint32_t level);

  SuperIo &SuperIoChip() { return superIo_; }
  // 0: the UART at 0x3F8; 1: the UART at 0x2F8.
  Uart16550 &Uart(std::size_t index) { return uarts_.at(index); }
  const std::string &Transmitted(std::size_t index) const { return uarts_.at(index).Transmitted(); }

  // The LPC bridge's decode register 0x80 (ranges low, enables high).
  std::uint32_t LpcDecode() const { return lpcDecode_; }
  // The window's decode-ranges and decode-enables copies.
  std::uint32_t WindowRanges() const { return windowRanges_; }
  std::uint32_t WindowEnables() const { return windowEnables_; }

  // Writes to 0xCB0 and 0xE8, in order.
  const std::vector<SignalWrite> &Signals() const { return signals_; }

  std::uint64_t Read(qv::host::Space space, std::uint64_t address, unsigned width) override;
  void Write(qv::host::Space space, std::uint64_t address, unsigned width, std::uint64_t value) override;

 private:
  std::uint64_t ReadPort(std::uint64_t port, unsigned width);
  void WritePort(std::uint64_t port, unsigned width, std::uint64_t value);
  // The UART that decodes `port`, with the register offset, or nullptr.
  Uart16550 *DecodedUart(std::uint64_t port, unsigned &offset);
  bool SuperIoDecoded() const;
  std::uint64_t WindowBase() const { return windowBar_ & 0xFFFFFF00u; }

  std::uint32_t windowBar_ = kDefaultWindowBar;
  std::uint32_t configAddress_ = 0;
  std::uint32_t lpcDecode_ = 0;
  std::uint32_t windowRanges_ = 0;
  std::uint32_t windowEnables_ = 0;
  SuperIo superIo_;
  std::array<Uart16550, 2> uarts_;
  std::uint8_t cmosIndex_ = 0;
  std::array<std::uint8_t, 128> cmos_{};
  std::vector<SignalWrite> signals_;
};

}  // namespace qv::test
