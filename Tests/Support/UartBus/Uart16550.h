// A 16550 UART as the serial console sees it: registers by offset, the
// divisor latch behind LCR.DLAB, and the bytes written to THR. The
// transmitter is always ready (16550 datasheet: LSR THRE and TEMT set).
#pragma once

#include <cstdint>
#include <string>

namespace qv::test {

class Uart16550 {
 public:
  std::uint8_t Read(unsigned offset);
  void Write(unsigned offset, std::uint8_t value);

  // Bytes written to THR, in order.
  const std::string &Transmitted() const { return transmitted_; }
  std::uint16_t Divisor() const { return static_cast<std::uint16_t>(dlm_ << 8 | dll_); }
  std::uint8_t LineControl() const { return lcr_; }
  bool FifosEnabled() const { return fifosEnabled_; }

 private:
  bool Dlab() const { return (lcr_ & 0x80) != 0; }

  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t dll_ = 0;
  std::uint8_t dlm_ = 0;
  std::uint8_t scr_ = 0;
  bool fifosEnabled_ = false;
  std::string transmitted_;
};

}  // namespace qv::test
