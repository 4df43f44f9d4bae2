/*
 * Framing and hex conversion for gdb's remote protocol. Received bytes go one at a time through
 * PacketReader::Feed, which keeps its state between calls, so a packet may arrive split at any
 * point. In the other direction FramePacket escapes a payload and appends its checksum. The hex
 * helpers turn malformed text into nullopt, which leaves the choice of error reply to the caller.
 */
#include <Gdb/Packet.h>

namespace qv::emu::gdb {

namespace {

// Gives 0 to 15, or -1 for a byte that is not a hex digit; callers must test the sign before
// shifting or combining the result.
int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

std::optional<PacketEvent> PacketReader::Feed(uint8_t byte) {
  switch (state_) {
    case State::Idle:
      if (byte == '$') {
        state_ = State::Data;
        payload_.clear();
        overlong_ = false;
        sum_ = 0;
      } else if (byte == 0x03) {
        return PacketEvent{PacketEvent::Interrupt, {}};
      } else if (byte == '+') {
        return PacketEvent{PacketEvent::Ack, {}};
      } else if (byte == '-') {
        return PacketEvent{PacketEvent::Nack, {}};
      }
      return std::nullopt;  // noise between packets
    case State::Data:
    case State::Escape:
      // Only an unescaped '#' ends the payload. After '}' it is an ordinary data byte and falls
      // through to be decoded.
      if (byte == '#' && state_ == State::Data) {
        state_ = State::Check1;
        return std::nullopt;
      }
      if (byte == '$') {  // a new packet starts: the unfinished one is lost
        payload_.clear();
        overlong_ = false;
        sum_ = 0;
        state_ = State::Data;
        return std::nullopt;
      }
      // The checksum covers the bytes as sent, so the '}' and the still-escaped byte after it are
      // added before decoding.
      sum_ = static_cast<uint8_t>(sum_ + byte);
      if (state_ == State::Data && byte == '}') {
        state_ = State::Escape;
        return std::nullopt;
      }
      // An overlong packet is still followed to its '#' and checksum digits, so the reader stays
      // in step with the stream while memory stays bounded.
      if (payload_.size() >= kMaxPacketSize) {
        overlong_ = true;
      } else {
        // Undoes the escape: '}' followed by 0x03 gives 0x03 ^ 0x20 = 0x23, which is '#'.
        payload_.push_back(static_cast<char>(state_ == State::Escape ? byte ^ 0x20 : byte));
      }
      state_ = State::Data;
      return std::nullopt;
    case State::Check1: {
      int d = HexDigit(byte);
      // A bad first digit is only remembered here. The second one must still be consumed, or it
      // would be taken for noise or an acknowledgement in Idle.
      checkBad_ = d < 0;
      check_ = static_cast<uint8_t>((d < 0 ? 0 : d) << 4);
      state_ = State::Check2;
      return std::nullopt;
    }
    case State::Check2: {
      int d = HexDigit(byte);
      state_ = State::Idle;
      // Tested before the checksum, since part of the payload has been dropped whatever the digits
      // say.
      if (overlong_) {
        return PacketEvent{PacketEvent::Overlong, {}};
      }
      if (checkBad_ || d < 0 || static_cast<uint8_t>(check_ | d) != sum_) {
        return PacketEvent{PacketEvent::BadChecksum, {}};
      }
      // Moving the payload out is fine for the next packet, because its '$' clears the string
      // first.
      return PacketEvent{PacketEvent::Packet, std::move(payload_)};
    }
  }
  return std::nullopt;
}

std::vector<PacketEvent> ReadPackets(std::span<const uint8_t> bytes) {
  PacketReader reader;
  std::vector<PacketEvent> events;
  for (uint8_t b : bytes) {
    if (auto e = reader.Feed(b)) {
      events.push_back(std::move(*e));
    }
  }
  return events;
}

// The sum is taken over the escaped form, matching what Feed adds up. For "OK" it is 0x4F + 0x4B =
// 0x9A, giving "$OK#9a".
std::string FramePacket(std::string_view payload) {
  std::string out = "$";
  uint8_t sum = 0;
  auto put = [&](char c) {
    out.push_back(c);
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  };
  for (char c : payload) {
    // '*' is escaped as well because in replies gdb reads it as the start of a run-length count.
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      put('}');
      put(static_cast<char>(c ^ 0x20));
    } else {
      put(c);
    }
  }
  out.push_back('#');
  out.push_back(kDigits[sum >> 4]);
  out.push_back(kDigits[sum & 0xF]);
  return out;
}

std::optional<uint64_t> ParseHex(std::string_view text) {
  // Sixteen digits fill exactly 64 bits, so the shift below cannot lose a leading digit.
  if (text.empty() || text.size() > 16) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : text) {
    int d = HexDigit(static_cast<uint8_t>(c));
    if (d < 0) {
      return std::nullopt;
    }
    value = value << 4 | static_cast<uint64_t>(d);
  }
  return value;
}

std::optional<std::vector<uint8_t>> DecodeHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(static_cast<uint8_t>(text[i]));
    int lo = HexDigit(static_cast<uint8_t>(text[i + 1]));
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return bytes;
}

std::string EncodeHexBytes(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string HexNumber(uint64_t value) {
  std::string out;
  // The body runs at least once, so zero becomes "0" rather than an empty string. Digits come out
  // lowest first and are inserted at the front: 0x4000 gives "4000".
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

}  // namespace qv::emu::gdb
