/*
 * Models a UART transmitter as a queue of frames whose start and end times are fixed the moment a
 * byte is accepted, so no clock has to tick. Register accesses come in through Read and Write with
 * the caller's time, and each status answer is worked out by comparing that time with the queued
 * frames. Those times must not go backwards, because finished frames are dropped for good. Divisor
 * and LCR writes refresh a cached character time that later bytes use, while queued frames keep
 * their own timing. The frame queue, the captured text and the sent record grow and shrink
 * together at their newest end.
 */
#include "Emulator/Board/Uart16550.h"

namespace qv::emu {
namespace {

// Register offsets (16550 datasheet, register summary).
constexpr unsigned REG_RBR_THR_DLL = 0;
constexpr unsigned REG_IER_DLM = 1;
constexpr unsigned REG_IIR_FCR = 2;
constexpr unsigned REG_LCR = 3;
constexpr unsigned REG_MCR = 4;
constexpr unsigned REG_LSR = Uart16550::kLineStatusRegister;
constexpr unsigned REG_MSR = 6;
constexpr unsigned REG_SCR = 7;

constexpr std::uint8_t LCR_WORD_LENGTH = 0x03;   // 5 + value data bits
constexpr std::uint8_t LCR_STOP_BITS = 0x04;     // 2 stop bits (1.5 with 5 data bits)
constexpr std::uint8_t LCR_PARITY = 0x08;        // one parity bit
constexpr std::uint8_t LCR_EVEN_PARITY = 0x10;   // even, else odd
constexpr std::uint8_t LCR_STICK_PARITY = 0x20;  // parity bit fixed: 0 with even, 1 with odd
constexpr std::uint8_t LCR_DLAB = 0x80;

constexpr std::uint8_t FCR_FIFO_ENABLE = 0x01;
constexpr std::uint8_t FCR_CLEAR_TRANSMIT = 0x04;
constexpr std::uint8_t FCR_FIFO_64 = 0x20;

constexpr std::uint8_t IIR_NO_INTERRUPT = 0x01;  // nothing is ever pending: polled use only
constexpr std::uint8_t IIR_FIFO_64 = 0x20;
constexpr std::uint8_t IIR_FIFOS_ENABLED = 0xC0;

constexpr std::uint8_t LSR_THRE = 0x20;
constexpr std::uint8_t LSR_TEMT = 0x40;

constexpr std::uint8_t MSR_DELTA_CTS = 0x01;
constexpr std::uint8_t MSR_DELTA_DSR = 0x02;
constexpr std::uint8_t MSR_TRAILING_RI = 0x04;
constexpr std::uint8_t MSR_DELTA_DCD = 0x08;
// Each level bit sits four places above its change bit: CTS 0x10 pairs with 0x01, DCD 0x80 with
// 0x08.
constexpr std::uint8_t MSR_CTS = 0x10;
constexpr std::uint8_t MSR_DSR = 0x20;
constexpr std::uint8_t MSR_RI = 0x40;
constexpr std::uint8_t MSR_DCD = 0x80;

// MCR: loopback ties the modem outputs to the modem-status inputs (16550
// datasheet, MCR bit 4): DTR to DSR, RTS to CTS, OUT1 to RI, OUT2 to DCD.
constexpr std::uint8_t MCR_DTR = 0x01;
constexpr std::uint8_t MCR_RTS = 0x02;
constexpr std::uint8_t MCR_OUT1 = 0x04;
constexpr std::uint8_t MCR_OUT2 = 0x08;
constexpr std::uint8_t MCR_LOOPBACK = 0x10;

constexpr unsigned kFifoDepth = 16;
constexpr unsigned kFifo64Depth = 64;

// Divisor latch input: 1.8432 MHz / 16.
constexpr std::uint64_t kBaudBase = 115200;
constexpr std::uint64_t kPicosecondsPerSecond = 1'000'000'000'000;

// Picoseconds of `halfBits` half bit times at 115200 / divisor baud, rounded
// to the nearest picosecond. Every time the line's timing needs comes from here.
std::uint64_t HalfBitsPicoseconds(std::uint64_t halfBits, std::uint16_t divisor) {
  // A zero divisor counts as 65536, which also keeps the character time from becoming zero. The
  // product still fits 64 bits at its largest: 24 half bits * 65536 * 10^12 is about 1.6 * 10^18.
  const std::uint64_t effectiveDivisor = (divisor == 0) ? 65536 : divisor;
  const std::uint64_t numerator = halfBits * effectiveDivisor * kPicosecondsPerSecond;
  const std::uint64_t denominator = 2 * kBaudBase;
  // Adding half the denominator turns truncation into rounding: 20 half bits at divisor 1 give
  // 86,805,555.6, returned as 86,805,556.
  return (numerator + denominator / 2) / denominator;
}

}  // namespace

// Stick and even parity matter only when the parity bit is enabled; otherwise the default of no
// parity stands. For example, 0x1B gives eight data bits, even parity and one stop bit.
UartFrameFormat Uart16550::FrameFormat(std::uint8_t lineControl) {
  UartFrameFormat format;
  format.dataBits = 5 + (lineControl & LCR_WORD_LENGTH);
  if (lineControl & LCR_PARITY) {
    const bool even = (lineControl & LCR_EVEN_PARITY) != 0;
    if (lineControl & LCR_STICK_PARITY) {
      format.parity = even ? UartFrameFormat::Parity::Space : UartFrameFormat::Parity::Mark;
    } else {
      format.parity = even ? UartFrameFormat::Parity::Even : UartFrameFormat::Parity::Odd;
    }
  }
  // Counted in half bits: five data bits with the stop-bit flag give 1.5.
  if (lineControl & LCR_STOP_BITS) {
    format.stopHalfBits = (format.dataBits == 5) ? 3 : 4;
  }
  return format;
}

std::uint64_t Uart16550::CharacterPicoseconds(std::uint8_t lineControl, std::uint16_t divisor) {
  const UartFrameFormat format = FrameFormat(lineControl);
  const std::uint64_t parityBits = format.parity == UartFrameFormat::Parity::None ? 0 : 1;
  // The 1 is the start bit. Whole bits are doubled to match the stop bits' half-bit unit: 0x03
  // gives 2 * (1 + 8 + 0) + 2 = 20.
  return HalfBitsPicoseconds(2 * (1 + format.dataBits + parityBits) + format.stopHalfBits, divisor);
}

std::vector<UartLineLevel> Uart16550::FrameLevels(const UartFrame& frame) {
  const UartFrameFormat format = FrameFormat(frame.lineControl);
  std::vector<UartLineLevel> levels;
  std::uint64_t bit = 0;
  // Each offset is computed from the frame's start instead of by adding up rounded bit times, so
  // rounding errors do not accumulate along the frame.
  auto push = [&](bool high) { levels.push_back({HalfBitsPicoseconds(2 * bit++, frame.divisor), high}); };
  push(false);
  unsigned ones = 0;
  for (unsigned i = 0; i < format.dataBits; ++i) {
    const bool high = ((frame.value >> i) & 1) != 0;
    ones += high ? 1 : 0;
    push(high);
  }
  switch (format.parity) {
    case UartFrameFormat::Parity::None: break;
    // The parity bit makes the total of ones odd: 0x03 has two ones, so the bit is high and the
    // total is three.
    case UartFrameFormat::Parity::Odd: push(ones % 2 == 0); break;
    case UartFrameFormat::Parity::Even: push(ones % 2 == 1); break;
    case UartFrameFormat::Parity::Mark: push(true); break;
    case UartFrameFormat::Parity::Space: push(false); break;
  }
  push(true);
  return levels;
}

void Uart16550::Reset() {
  state_ = Uart16550State{};
  state_.lineControl = config_.lineControl;
  state_.divisor = config_.divisor;
  state_.fifoEnabled = config_.fifoEnabled;
  // The delta bits start clear: the levels at reset count as read.
  state_.modemInputsRead = (config_.clearToSend ? MSR_CTS : 0) | (config_.dataSetReady ? MSR_DSR : 0);
  // Must follow the assignments above, since it derives the time from the configured LCR and
  // divisor.
  RecomputeCharacterTime();
}

void Uart16550::MasterReset(std::uint64_t now) {
  ClearTransmitFifo(now);
  state_.interruptEnable = 0;
  state_.lineControl = 0;
  state_.modemControl = 0;
  state_.fifoEnabled = false;
  state_.fifo64 = false;
  // The cleared LCR means five data bits, no parity and one stop bit, so the cached time must be
  // refreshed. A frame already in the shift register keeps the end time it was given.
  RecomputeCharacterTime();
}

void Uart16550::RecomputeCharacterTime() {
  state_.characterPicoseconds = CharacterPicoseconds(state_.lineControl, state_.divisor);
}

void Uart16550::Retire(std::uint64_t now) {
  // Frames are in time order, so the loop can stop at the first unfinished one. A frame ending
  // exactly at `now` is already off the line.
  while (!state_.frames.empty() && state_.frames.front().end <= now) {
    state_.frames.pop_front();
  }
}

unsigned Uart16550::Waiting(std::uint64_t now) const {
  unsigned waiting = 0;
  for (const auto& frame : state_.frames) {
    // A frame starting exactly at `now` is in the shift register, not waiting.
    if (frame.start > now) {
      ++waiting;
    }
  }
  return waiting;
}

unsigned Uart16550::TransmitDepth() const {
  if (!state_.fifoEnabled) {
    return 1;  // the holding register alone
  }
  // The shift register is not part of this depth, so an idle transmitter with 16-byte FIFOs takes
  // 17 bytes at one instant: one starts at once and 16 wait.
  return state_.fifo64 ? kFifo64Depth : kFifoDepth;
}

void Uart16550::Transmit(std::uint8_t value, std::uint64_t now) {
  Retire(now);
  if (Waiting(now) >= TransmitDepth()) {
    // The new byte is the one dropped; queued frames, text and busy time stay untouched.
    ++state_.overruns;
    return;
  }
  // Frames run back to back while the line is busy, and an idle line starts at once. With a
  // character time of 100, writes at 0, 10 and 250 start at 0, 100 and 250.
  const std::uint64_t start = (state_.lineFreeAt > now) ? state_.lineFreeAt : now;
  const std::uint64_t end = start + state_.characterPicoseconds;
  state_.frames.push_back({start, end});
  state_.lineFreeAt = end;
  state_.text.push_back(static_cast<char>(value));
  // LCR and divisor are stored with the byte so that its waveform can be rebuilt after the
  // registers change.
  state_.sent.push_back({value, start, state_.lineControl, state_.divisor});
  state_.busyPicoseconds += state_.characterPicoseconds;
}

// Frames still waiting never reach the line: they leave the captured text
// and the busy time. The frame in the shift register finishes.
void Uart16550::ClearTransmitFifo(std::uint64_t now) {
  Retire(now);
  while (!state_.frames.empty() && state_.frames.back().start > now) {
    const auto& frame = state_.frames.back();
    // Subtracts the frame's own length, because the cached character time may have changed since
    // it was queued.
    state_.busyPicoseconds -= frame.end - frame.start;
    state_.text.pop_back();
    state_.sent.pop_back();
    state_.frames.pop_back();
  }
  // At most the frame being shifted out remains, and the next byte must wait for its end.
  state_.lineFreeAt = state_.frames.empty() ? now : state_.frames.back().end;
}

std::uint8_t Uart16550::LineStatus(std::uint64_t now) {
  Retire(now);
  std::uint8_t status = 0;
  // THRE returns once the last waiting byte starts shifting, TEMT only when that byte has left
  // too: 0x00 with bytes waiting, 0x20 while the last one shifts, 0x60 when idle.
  if (Waiting(now) == 0) {
    status |= LSR_THRE;
  }
  if (state_.frames.empty()) {
    status |= LSR_TEMT;
  }
  return status;
}

std::optional<std::uint64_t> Uart16550::NextLineStatusChange(std::uint64_t now) {
  Retire(now);
  if (state_.frames.empty()) {
    return std::nullopt;
  }
  const auto& last = state_.frames.back();
  // Earlier frames starting or ending change neither bit, so the newest frame decides. With frames
  // at 0-100, 100-200 and 200-300, the answer is 200 at time 50 and 300 at time 200.
  return last.start > now ? last.start : last.end;
}

// MSR bits 7:4 follow the inputs (or, in loopback, the modem outputs); bits
// 3:0 say which of them changed since MSR was last read, and the read
// clears them.
std::uint8_t Uart16550::ModemStatus(std::uint64_t now) {
  std::uint8_t inputs = 0;
  if (state_.modemControl & MCR_LOOPBACK) {
    const std::uint8_t mcr = state_.modemControl;
    inputs = ((mcr & MCR_RTS) ? MSR_CTS : 0) | ((mcr & MCR_DTR) ? MSR_DSR : 0) | ((mcr & MCR_OUT1) ? MSR_RI : 0) |
             ((mcr & MCR_OUT2) ? MSR_DCD : 0);
  } else {
    bool cts = config_.clearToSend;
    bool dsr = config_.dataSetReady;
    for (const ModemLinesChange& change : config_.modemChanges) {
      // Stopping here relies on the configured changes being sorted by time; the last one at or
      // before `now` wins.
      if (change.picoseconds > now) break;
      cts = change.clearToSend;
      dsr = change.dataSetReady;
    }
    inputs = (cts ? MSR_CTS : 0) | (dsr ? MSR_DSR : 0);
  }
  const std::uint8_t changed = inputs ^ state_.modemInputsRead;
  std::uint8_t deltas = ((changed & MSR_CTS) ? MSR_DELTA_CTS : 0) | ((changed & MSR_DSR) ? MSR_DELTA_DSR : 0) |
                        ((changed & MSR_DCD) ? MSR_DELTA_DCD : 0);
  // RI reports only its falling edge, unlike the other three inputs. Outside loopback RI reads
  // low, so leaving loopback can raise this bit.
  if ((state_.modemInputsRead & MSR_RI) && !(inputs & MSR_RI)) {
    deltas |= MSR_TRAILING_RI;
  }
  // Makes this read the new baseline, so reading MSR has a side effect. With 0x10 as baseline and
  // CTS and DSR now high, this read returns 0x32 and an immediate second one 0x30.
  state_.modemInputsRead = inputs;
  return inputs | deltas;
}

std::uint8_t Uart16550::Read(unsigned offset, std::uint64_t now) {
  const bool dlab = (state_.lineControl & LCR_DLAB) != 0;
  switch (offset) {
    case REG_RBR_THR_DLL: return dlab ? static_cast<std::uint8_t>(state_.divisor & 0xFF) : 0x00;
    case REG_IER_DLM: return dlab ? static_cast<std::uint8_t>(state_.divisor >> 8) : state_.interruptEnable;
    case REG_IIR_FCR: {
      // Reads as 0x01 with the FIFOs off, 0xC1 with 16-byte FIFOs and 0xE1 with 64-byte ones.
      std::uint8_t iir = IIR_NO_INTERRUPT;
      if (state_.fifoEnabled) {
        iir |= IIR_FIFOS_ENABLED;
        if (state_.fifo64) {
          iir |= IIR_FIFO_64;
        }
      }
      return iir;
    }
    case REG_LCR: return state_.lineControl;
    case REG_MCR: return state_.modemControl;
    case REG_LSR: return LineStatus(now);
    case REG_MSR: return ModemStatus(now);
    case REG_SCR: return state_.scratch;
    default: return 0xFF;
  }
}

void Uart16550::Write(unsigned offset, std::uint8_t value, std::uint64_t now) {
  const bool dlab = (state_.lineControl & LCR_DLAB) != 0;
  switch (offset) {
    case REG_RBR_THR_DLL:
      if (dlab) {
        // Each half of the latch is replaced separately and the time recomputed after each, so a
        // half-written divisor is briefly in effect. No byte can be sent with it while DLAB stays
        // set, as this offset then reaches the latch.
        state_.divisor = static_cast<std::uint16_t>((state_.divisor & 0xFF00) | value);
        RecomputeCharacterTime();
      } else {
        Transmit(value, now);
      }
      break;
    case REG_IER_DLM:
      if (dlab) {
        state_.divisor = static_cast<std::uint16_t>((state_.divisor & 0x00FF) | (value << 8));
        RecomputeCharacterTime();
      } else {
        state_.interruptEnable = value & 0x0F;
      }
      break;
    case REG_IIR_FCR: {
      const bool enable = (value & FCR_FIFO_ENABLE) != 0;
      // Switching the FIFOs on or off empties them (16550 datasheet: FCR0).
      if (enable != state_.fifoEnabled || (enable && (value & FCR_CLEAR_TRANSMIT))) {
        ClearTransmitFifo(now);
      }
      state_.fifoEnabled = enable;
      // The 64-byte mode is dropped whenever the FIFOs are off, whatever bit 5 says.
      state_.fifo64 = enable && (value & FCR_FIFO_64);
      break;
    }
    case REG_LCR:
      state_.lineControl = value;
      // Applies to bytes written from now on; the new DLAB value steers the next access to offsets
      // 0 and 1.
      RecomputeCharacterTime();
      break;
    case REG_MCR: state_.modemControl = value & 0x1F; break;
    case REG_SCR: state_.scratch = value; break;
    default: break;  // LSR and MSR are read-only
  }
}

UartRegisters Uart16550::Registers() const {
  // The values are matched by position, so this order must follow that of UartRegisters.
  return {state_.lineControl,     state_.divisor,      state_.fifoEnabled,         state_.fifo64,
          state_.interruptEnable, state_.modemControl, state_.characterPicoseconds};
}

}  // namespace qv::emu
