// GDB Remote Serial Protocol framing (GDB manual, E.1 "Overview"):
// $payload#cc with a two-digit hex modulo-256 checksum, '}' escapes (the
// next byte XOR 0x20), '+'/'-' acknowledgements and a bare 0x03 for an
// interrupt. The reader is a pure state machine over bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <Text/HexText.h>

namespace qv::emu::gdb {

// Largest payload the stub accepts (and announces as PacketSize).
inline constexpr size_t kMaxPacketSize = 0x4000;

struct PacketEvent {
  enum Kind {
    Packet,       // a well-formed packet; `payload` is unescaped
    BadChecksum,  // framed, but the checksum is wrong or not hex: answer '-'
    Overlong,     // longer than kMaxPacketSize: dropped, answer '-'
    Interrupt,    // 0x03 outside a packet
    Ack,
    Nack,
  };
  Kind kind = Packet;
  std::string payload;
};

class PacketReader {
 public:
  // Feeds one byte; returns an event when one is complete.
  std::optional<PacketEvent> Feed(uint8_t byte);

 private:
  enum class State { Idle, Data, Escape, Check1, Check2 };
  State state_ = State::Idle;
  std::string payload_;
  bool overlong_ = false;
  uint8_t sum_ = 0;
  uint8_t check_ = 0;
  bool checkBad_ = false;
};

// Every event in `bytes` (for tests and the fuzzer).
std::vector<PacketEvent> ReadPackets(std::span<const uint8_t> bytes);

// "$payload#cc", escaping '$', '#', '}' and '*'.
std::string FramePacket(std::string_view payload);

// The protocol's numbers and bytes are lower-case hexadecimal (Text/HexText.h).
inline std::string HexNumber(uint64_t value) { return HexDigits(value, HexCase::kLower); }
inline std::string EncodeHexBytes(std::span<const uint8_t> bytes) { return HexBytes(bytes, HexCase::kLower); }

}  // namespace qv::emu::gdb
