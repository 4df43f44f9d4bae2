// A 16550 UART's transmit side and modem-status inputs (16550 datasheet;
// receive is idle: no byte ever arrives). Eight byte registers; the caller passes the emulated time
// of each access, and the transmitter drains at one frame per character
// time, which follows from the divisor and the LCR frame bits.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Emulator/Board/Board.h"

namespace qv::emu {

struct Uart16550State {
  std::uint8_t interruptEnable = 0;  // IER
  std::uint8_t lineControl = 0;      // LCR
  std::uint8_t modemControl = 0;     // MCR
  std::uint8_t modemInputsRead = 0;  // MSR bits 7:4 at the last MSR read, for its delta bits
  std::uint8_t scratch = 0;          // SCR
  std::uint16_t divisor = 0;         // DLM:DLL
  bool fifoEnabled = false;          // FCR bit 0
  bool fifo64 = false;               // FCR bit 5, honoured while FIFOs are on

  // Derived from divisor and LCR in RecomputeCharacterTime().
  std::uint64_t characterPicoseconds = 0;

  // Frames accepted and not yet off the line, oldest first. A frame is in
  // the shift register while start <= now < end and waits in the FIFO (or
  // the holding register) while now < start.
  struct Frame {
    std::uint64_t start;
    std::uint64_t end;
  };
  std::deque<Frame> frames;
  std::uint64_t lineFreeAt = 0;  // end of the last accepted frame

  std::string text;             // every byte accepted and not cleared from the FIFO
  std::vector<UartFrame> sent;  // the same bytes, with their start and settings
  std::uint64_t busyPicoseconds = 0;
  std::uint64_t overruns = 0;
};

// The bits of one frame as LCR lays them out (16550 datasheet, LCR).
struct UartFrameFormat {
  enum class Parity { None, Odd, Even, Mark, Space };
  unsigned dataBits = 8;
  Parity parity = Parity::None;
  unsigned stopHalfBits = 2;  // 2, 3 (1.5 stop bits) or 4
};

// A level on the transmit line from `offset` picoseconds into a frame.
struct UartLineLevel {
  std::uint64_t offset = 0;
  bool high = true;
};

class Uart16550 {
 public:
  explicit Uart16550(const UartConfig& config) : config_(config) { Reset(); }

  void Reset();
  // The part's master reset (16550 datasheet, reset states): IER, FCR,
  // LCR and MCR clear, so the FIFOs are off; the divisor latch and the
  // scratch register keep their values. Bytes still waiting in the FIFO
  // never reach the line; what was sent stays in the record.
  void MasterReset(std::uint64_t now);
  std::uint8_t Read(unsigned offset, std::uint64_t now);
  void Write(unsigned offset, std::uint8_t value, std::uint64_t now);

  // When the line status (THRE, TEMT) next changes by itself: when the last
  // waiting byte moves into the shift register, else when the shift
  // register empties. None while the transmitter is idle.
  std::optional<std::uint64_t> NextLineStatusChange(std::uint64_t now);
  static constexpr unsigned kLineStatusRegister = 5;

  const Uart16550State& State() const { return state_; }
  UartRegisters Registers() const;

  // One frame (start, data, parity, stop bits) at 115200 / divisor baud.
  static std::uint64_t CharacterPicoseconds(std::uint8_t lineControl, std::uint16_t divisor);
  static UartFrameFormat FrameFormat(std::uint8_t lineControl);
  // The line levels of one frame, bit by bit: start bit low, data bits
  // least significant first, the parity bit, stop bits high. Each entry
  // holds until the next; the last (the stop bits) until the frame's end,
  // CharacterPicoseconds after its start.
  static std::vector<UartLineLevel> FrameLevels(const UartFrame& frame);

 private:
  void RecomputeCharacterTime();
  void Retire(std::uint64_t now);
  unsigned Waiting(std::uint64_t now) const;
  unsigned TransmitDepth() const;
  void Transmit(std::uint8_t value, std::uint64_t now);
  void ClearTransmitFifo(std::uint64_t now);
  std::uint8_t LineStatus(std::uint64_t now);
  std::uint8_t ModemStatus(std::uint64_t now);

  UartConfig config_;
  Uart16550State state_;
};

}  // namespace qv::emu
