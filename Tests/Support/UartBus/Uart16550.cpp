/*
 * Maps register offsets to stored state for a UART that transmits into a string and receives
 * nothing. Bit 7 of the line control register switches offsets 0 and 1 between the divisor latch
 * and the data and interrupt enable registers, so a driver must set it before writing the divisor
 * and clear it before sending.
 */
#include "Tests/Support/UartBus/Uart16550.h"

namespace qv::test {
namespace {
// 16550 datasheet: register offsets.
constexpr unsigned kRbrThrDll = 0;
constexpr unsigned kIerDlm = 1;
constexpr unsigned kIirFcr = 2;
constexpr unsigned kLcr = 3;
constexpr unsigned kMcr = 4;
constexpr unsigned kLsr = 5;
constexpr unsigned kMsr = 6;
constexpr unsigned kScr = 7;

constexpr std::uint8_t kLsrThreTemt = 0x60;
constexpr std::uint8_t kIirNoInterrupt = 0x01;
constexpr std::uint8_t kIirFifosEnabled = 0xC0;
constexpr std::uint8_t kFcrFifoEnable = 0x01;
constexpr std::uint8_t kMsrCtsDsr = 0x30;
}  // namespace

std::uint8_t Uart16550::Read(unsigned offset) {
  switch (offset) {
    case kRbrThrDll:
      return Dlab() ? dll_ : 0;  // nothing received
    case kIerDlm:
      return Dlab() ? dlm_ : ier_;
    case kIirFcr:
      // Reads 0xC1 with the FIFOs enabled and 0x01 without. Offset 2 reads back this status, not
      // the value written.
      return static_cast<std::uint8_t>(kIirNoInterrupt | (fifosEnabled_ ? kIirFifosEnabled : 0));
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr:
      return kLsrThreTemt;
    case kMsr:
      return kMsrCtsDsr;
    case kScr:
      return scr_;
    default:
      return 0xFF;
  }
}

void Uart16550::Write(unsigned offset, std::uint8_t value) {
  switch (offset) {
    case kRbrThrDll:
      // With the latch open the byte becomes the low divisor half and is not transmitted.
      if (Dlab()) {
        dll_ = value;
      } else {
        transmitted_.push_back(static_cast<char>(value));
      }
      break;
    case kIerDlm:
      (Dlab() ? dlm_ : ier_) = value;
      break;
    case kIirFcr:
      // Just the enable bit is kept; the other FIFO control bits have no effect.
      fifosEnabled_ = (value & kFcrFifoEnable) != 0;
      break;
    case kLcr:
      lcr_ = value;
      break;
    case kMcr:
      mcr_ = value;
      break;
    case kScr:
      scr_ = value;
      break;
    default:
      break;  // LSR and MSR are read-only
  }
}

}  // namespace qv::test
