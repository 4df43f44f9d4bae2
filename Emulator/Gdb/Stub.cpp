/*
 * Answers gdb's packets while the guest is stopped and watches for an interrupt while it runs.
 * Serve feeds received bytes to the packet reader, passes each whole packet to Handle and sends
 * back the reply, until a packet or a lost connection decides how the guest goes on; it then
 * returns that decision to its caller. InterruptRequested uses the same reader, so a packet begun
 * in one may be finished in the other. Handle splits the work by the packet's first letter, and
 * the helpers reach registers and memory through the target.
 */
#include <Gdb/Stub.h>

#include <Gdb/Registers.h>

#include <algorithm>
#include <vector>

namespace qv::emu::gdb {

namespace {

// Error replies: EFAULT for memory outside guest RAM, EINVAL for the rest.
constexpr const char kErrorFault[] = "E0e";
constexpr const char kErrorInvalid[] = "E16";

// SIGINT and SIGTRAP as gdb numbers them (GDB manual, E.3, "Stop Reply").
constexpr uint8_t kSigInt = 2;
constexpr uint8_t kSigTrap = 5;

// Largest 'm' read: the reply's hex must fit the announced packet size.
constexpr uint64_t kMaxMemoryRead = kMaxPacketSize / 2;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string Hex2(uint8_t value) { return EncodeHexBytes(std::span<const uint8_t>(&value, 1)); }

// "ADDR,LEN" (and what follows LEN after `end`, if any).
bool ParseAddressLength(std::string_view text, uint64_t& address, uint64_t& length, char end,
                        std::string_view* rest = nullptr) {
  // With end 0, LEN runs to the end of the text; otherwise the end character must be there.
  // "1000,2:abcd" with ':' gives 0x1000, 2 and the rest "abcd". The outputs are written after both
  // numbers have parsed, so a failure leaves them as they were.
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  size_t stop = end == 0 ? text.size() : text.find(end, comma + 1);
  if (stop == std::string_view::npos) return false;
  auto a = ParseHexDigits(text.substr(0, comma));
  auto l = ParseHexDigits(text.substr(comma + 1, stop - comma - 1));
  if (!a || !l) return false;
  address = *a;
  length = *l;
  if (rest != nullptr) *rest = end == 0 ? std::string_view() : text.substr(stop + 1);
  return true;
}

void EncodeRegister(const RegisterInfo& info, uint64_t value, std::string& out) {
  // Bytes go out lowest first: 0x246 in a 32-bit register becomes "46020000". Registers wider than
  // 64 bits get zeros above the eighth byte, and the buffer limits info.bits to 128.
  uint8_t bytes[16] = {};
  for (unsigned i = 0; i < 8 && i < info.bits / 8; ++i) {
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  out += EncodeHexBytes(std::span<const uint8_t>(bytes, info.bits / 8));
}

// The reverse of EncodeRegister; bytes after the eighth are ignored. Nothing is checked against
// the vector's size, so callers compare the length with the register widths first.
uint64_t DecodeRegister(const std::vector<uint8_t>& bytes, size_t offset, unsigned count) {
  uint64_t value = 0;
  for (unsigned i = 0; i < count && i < 8; ++i) {
    value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  }
  return value;
}

}  // namespace

Resume Stub::Serve(const DebugStop& stop, bool announce) {
  // Kept so that a later '?' gets the same stop reply.
  last_ = stop;
  if (announce) {
    SendPacket(StopReply());
  }
  for (;;) {
    std::optional<uint8_t> byte = transport_.Receive();
    if (!byte) {
      return Resume::Detach;
    }
    std::optional<PacketEvent> event = reader_.Feed(*byte);
    if (!event) continue;
    switch (event->kind) {
      case PacketEvent::Packet: {
        // The acknowledgement must come before the reply, and before the console packets that
        // Handle may send on its own.
        transport_.Send("+");
        Resume resume = Resume::Continue;
        std::optional<std::string> reply = Handle(event->payload, resume);
        // No reply means the guest runs or is killed. After a continue or step, gdb gets its
        // answer as the stop reply of a later Serve that announces.
        if (!reply) {
          return resume;
        }
        SendPacket(*reply);
        // Detach and vKill need their "OK" sent before the session ends, so this test follows the
        // send. After other replies resume is still Continue and is ignored.
        if (resume == Resume::Detach || resume == Resume::Kill) {
          return resume;
        }
        break;
      }
      case PacketEvent::BadChecksum:
      case PacketEvent::Overlong: transport_.Send("-"); break;
      case PacketEvent::Interrupt:  // already stopped
      case PacketEvent::Ack:
      case PacketEvent::Nack: break;
    }
  }
}

bool Stub::InterruptRequested() {
  // Takes just what has already arrived, so a running guest is not held up waiting for gdb. It
  // returns at the first interrupt and leaves later bytes for Serve.
  while (transport_.Readable()) {
    std::optional<uint8_t> byte = transport_.Receive();
    if (!byte) return false;
    if (auto event = reader_.Feed(*byte); event && event->kind == PacketEvent::Interrupt) {
      return true;
    }
  }
  return false;
}

void Stub::Exited(uint8_t status) { SendPacket("W" + Hex2(status)); }

void Stub::Terminated(uint8_t signal) { SendPacket("X" + Hex2(signal)); }

void Stub::SendPacket(std::string_view payload) { transport_.Send(FramePacket(payload)); }

std::string Stub::StopReply() const {
  switch (last_.kind) {
    case DebugStop::Interrupt: return "T" + Hex2(kSigInt);
    // A breakpoint gives "T05swbreak:;", the stop reason that Query announces with swbreak+.
    case DebugStop::Breakpoint: return "T" + Hex2(kSigTrap) + "swbreak:;";
    case DebugStop::Watchpoint: {
      const char* name = last_.watch == WatchKind::Write  ? "watch"
                         : last_.watch == WatchKind::Read ? "rwatch"
                                                          : "awatch";
      return "T" + Hex2(kSigTrap) + name + ":" + HexNumber(last_.address) + ";";
    }
    case DebugStop::Step:
    case DebugStop::Trap: break;
  }
  return "T" + Hex2(kSigTrap);
}

// Two kinds of nothing differ here: nullopt sends no packet and makes Serve return resume, while
// an empty string is sent as an empty packet, which tells gdb that the request is unsupported.
std::optional<std::string> Stub::Handle(std::string_view packet, Resume& resume) {
  if (packet.empty()) return "";
  std::string_view args = packet.substr(1);
  switch (packet[0]) {
    case '?': return StopReply();
    case 'g': return ReadRegisters();
    case 'G': return WriteRegisters(args).value_or(kErrorInvalid);
    case 'p': {
      // The number is hexadecimal, so "p10" asks for entry 16 of the register table.
      auto index = ParseHexDigits(args);
      auto regs = Registers();
      if (!index || *index >= regs.size()) return kErrorInvalid;
      const RegisterInfo& info = regs[*index];
      std::string out;
      EncodeRegister(info, info.cpu ? target_.ReadRegister(*info.cpu) : info.resetValue, out);
      return out;
    }
    case 'P': {
      size_t eq = args.find('=');
      if (eq == std::string_view::npos) return kErrorInvalid;
      auto index = ParseHexDigits(args.substr(0, eq));
      auto bytes = ParseHexBytes(args.substr(eq + 1));
      auto regs = Registers();
      // The value must have exactly the register's width, which also keeps DecodeRegister inside
      // the bytes.
      if (!index || *index >= regs.size() || !bytes || bytes->size() != regs[*index].bits / 8) return kErrorInvalid;
      // A register with no processor counterpart still gets "OK", but nothing is stored and later
      // reads give resetValue.
      if (regs[*index].cpu) {
        target_.WriteRegister(*regs[*index].cpu, DecodeRegister(*bytes, 0, regs[*index].bits / 8));
      }
      return "OK";
    }
    case 'm': return ReadMemory(args);
    case 'M': return WriteMemory(args, false);
    case 'X': return WriteMemory(args, true);
    case 'Z':
    case 'z': return Breakpoint(packet);
    case 'c':
    case 's':
      // The address is optional: "c" goes on at the current RIP, "c401000" first sets RIP to
      // 0x401000.
      if (!SetResumeAddress(args)) return kErrorInvalid;
      resume = packet[0] == 's' ? Resume::Step : Resume::Continue;
      return std::nullopt;
    case 'C':
    case 'S': {
      // The signal is dropped: the guest has no signals to take.
      size_t semi = args.find(';');
      // In "C05;401000" the signal is 05 and the address 0x401000. The signal is parsed first, so
      // a malformed one leaves RIP unchanged; without a semicolon the whole text is the signal.
      if (!ParseHexDigits(args.substr(0, semi)) ||
          (semi != std::string_view::npos && !SetResumeAddress(args.substr(semi + 1)))) {
        return kErrorInvalid;
      }
      resume = packet[0] == 'S' ? Resume::Step : Resume::Continue;
      return std::nullopt;
    }
    case 'D': resume = Resume::Detach; return "OK";
    case 'k': resume = Resume::Kill; return std::nullopt;
    case 'H': return "OK";  // one thread
    case 'T': return "OK";
    case 'q':
    case 'Q': return Query(packet);
    case 'v': return VPacket(packet, resume);
    default: return "";
  }
}

bool Stub::SetResumeAddress(std::string_view address) {
  if (address.empty()) return true;
  auto value = ParseHexDigits(address);
  if (!value) return false;
  target_.WriteRegister(CpuRegister::Rip, *value);
  return true;
}

std::string Stub::ReadRegisters() {
  std::string out;
  // Values follow one another with no separator, so gdb finds them by the table's order and
  // widths. WriteRegisters walks the same table and takes this layout back.
  for (const RegisterInfo& info : Registers()) {
    EncodeRegister(info, info.cpu ? target_.ReadRegister(*info.cpu) : info.resetValue, out);
  }
  return out;
}

std::optional<std::string> Stub::WriteRegisters(std::string_view hex) {
  auto bytes = ParseHexBytes(hex);
  size_t total = 0;
  for (const RegisterInfo& info : Registers()) total += info.bits / 8;
  // Checked before the first write, so a packet of the wrong length changes no register.
  if (!bytes || bytes->size() != total) return std::nullopt;
  size_t offset = 0;
  for (const RegisterInfo& info : Registers()) {
    if (info.cpu) {
      target_.WriteRegister(*info.cpu, DecodeRegister(*bytes, offset, info.bits / 8));
    }
    // Registers that are not written still take up bytes, so the offset moves past them too, or
    // later ones would be read from the wrong place.
    offset += info.bits / 8;
  }
  return "OK";
}

std::string Stub::ReadMemory(std::string_view args) {
  uint64_t address = 0, length = 0;
  // The length is limited before the buffer is allocated. At most 0x2000 bytes are read, which
  // become 0x4000 hex digits, a full packet.
  if (!ParseAddressLength(args, address, length, 0) || length > kMaxMemoryRead) return kErrorInvalid;
  std::vector<uint8_t> bytes(length);
  // The sum wraps when the range passes the top of the address space: 0xffffffffffffffff + 2 is 1,
  // below the address, so the target is not asked.
  if (address + length < address || !target_.ReadMemory(address, bytes)) return kErrorFault;
  return EncodeHexBytes(bytes);
}

std::string Stub::WriteMemory(std::string_view args, bool binary) {
  uint64_t address = 0, length = 0;
  std::string_view data;
  if (!ParseAddressLength(args, address, length, ':', &data)) return kErrorInvalid;
  std::vector<uint8_t> bytes;
  // Binary data was already unescaped by the packet reader, so it is taken as it is; 'M' data is
  // hex, two digits a byte.
  if (binary) {
    bytes.assign(data.begin(), data.end());
  } else if (auto decoded = ParseHexBytes(data)) {
    bytes = std::move(*decoded);
  } else {
    return kErrorInvalid;
  }
  // LEN must match the data that came with it, so a mismatch writes nothing.
  if (bytes.size() != length) return kErrorInvalid;
  if (address + length < address || !target_.WriteMemory(address, bytes)) return kErrorFault;
  return "OK";
}

std::string Stub::Breakpoint(std::string_view packet) {
  bool insert = packet[0] == 'Z';
  std::string_view args = packet.substr(1);
  args = args.substr(0, args.find(';'));  // conditions and commands are gdb's to evaluate
  // For "Z0,401000,1" the type is '0' and the rest, "401000,1", is parsed as an address and
  // length.
  if (args.size() < 2 || args[1] != ',') return kErrorInvalid;
  char type = args[0];
  uint64_t address = 0, length = 0;
  if (!ParseAddressLength(args.substr(2), address, length, 0)) return kErrorInvalid;
  switch (type) {
    // Software and hardware breakpoints are handled alike, and the length is not used.
    case '0':
    case '1':
      if (insert) {
        target_.InsertBreakpoint(address);
        return "OK";
      }
      return target_.RemoveBreakpoint(address) ? "OK" : kErrorInvalid;
    case '2':
    case '3':
    case '4': {
      // An empty range, or one that wraps past the top of the address space, is refused before the
      // target sees it.
      if (length == 0 || address + length < address) return kErrorInvalid;
      WatchKind kind = type == '2' ? WatchKind::Write : type == '3' ? WatchKind::Read : WatchKind::Access;
      if (insert) {
        target_.InsertWatchpoint(address, length, kind);
        return "OK";
      }
      return target_.RemoveWatchpoint(address, length, kind) ? "OK" : kErrorInvalid;
    }
    default: return "";  // unsupported type
  }
}

std::string Stub::Query(std::string_view packet) {
  if (StartsWith(packet, "qSupported")) {
    return "PacketSize=" + HexNumber(kMaxPacketSize) + ";qXfer:features:read+;swbreak+;hwbreak+;vContSupported+";
  }
  constexpr std::string_view kFeatures = "qXfer:features:read:target.xml:";
  // This must be tested before the general "qXfer:" below, which refuses other objects.
  if (StartsWith(packet, kFeatures)) {
    uint64_t offset = 0, length = 0;
    if (!ParseAddressLength(packet.substr(kFeatures.size()), offset, length, 0)) return kErrorInvalid;
    const std::string& xml = TargetXml();
    if (offset >= xml.size()) return "l";
    // The reply is cut to leave room for its leading letter, where 'm' means more follows and 'l'
    // means last. With 20000 bytes of XML, a read of 0x4000 at offset 0 returns 16382 bytes with
    // 'm'; the next, at 16382, returns the other 3618 with 'l'.
    length = std::min<uint64_t>({length, xml.size() - offset, kMaxPacketSize - 2});
    return (offset + length >= xml.size() ? "l" : "m") + xml.substr(offset, length);
  }
  if (StartsWith(packet, "qXfer:")) return kErrorInvalid;
  if (packet == "qOffsets") {
    // The image moves as one piece, so the three sections share one offset.
    std::string off = HexNumber(target_.LoadOffset());
    return "Text=" + off + ";Data=" + off + ";Bss=" + off;
  }
  // "1" says the stub attached to an existing process, so gdb detaches on quitting rather than
  // killing it.
  if (packet == "qAttached") return "1";
  if (packet == "qC") return "QC1";
  // The single thread has id 1, as in the qC reply; "l" to the follow-up query ends the list.
  if (packet == "qfThreadInfo") return "m1";
  if (packet == "qsThreadInfo") return "l";
  if (StartsWith(packet, "qSymbol")) return "OK";
  if (StartsWith(packet, "qRcmd,")) return MonitorCommand(packet.substr(6));
  return "";
}

std::optional<std::string> Stub::VPacket(std::string_view packet, Resume& resume) {
  if (packet == "vCont?") return "vCont;c;C;s;S";
  if (StartsWith(packet, "vCont;")) {
    // One thread: the guest steps when any action steps.
    bool step = false, any = false;
    std::string_view actions = packet.substr(6);
    while (!actions.empty()) {
      // "vCont;s:1;c" gives "s:1" and then "c", and the result is a step. Just the first letter is
      // looked at, so thread ids and signal numbers are ignored.
      std::string_view action = actions.substr(0, actions.find(';'));
      actions = action.size() < actions.size() ? actions.substr(action.size() + 1) : std::string_view();
      if (action.empty()) return kErrorInvalid;
      char a = action[0];
      if (a == 's' || a == 'S')
        step = true;
      else if (a != 'c' && a != 'C')
        return kErrorInvalid;
      any = true;
    }
    // A bare "vCont;" has no action and is refused. resume is set after the whole list has parsed,
    // so a bad action later in the list cannot start the guest.
    if (!any) return kErrorInvalid;
    resume = step ? Resume::Step : Resume::Continue;
    return std::nullopt;
  }
  // Unlike 'k', this packet is answered; Serve sends the "OK" and then returns Kill.
  if (StartsWith(packet, "vKill")) {
    resume = Resume::Kill;
    return "OK";
  }
  return "";
}

std::string Stub::MonitorCommand(std::string_view hexCommand) {
  auto bytes = ParseHexBytes(hexCommand);
  if (!bytes) return kErrorInvalid;
  std::string command(bytes->begin(), bytes->end());
  std::string text = target_.Monitor(command);
  // Empty text from the target means it does not know the command, so a command that succeeds must
  // return some text.
  if (text.empty()) {
    text = "unknown monitor command \"" + command + "\" (try: monitor help)\n";
  }
  // Console output goes in 'O' packets, each within the packet size.
  const size_t chunk = kMaxPacketSize / 2 - 1;
  for (size_t at = 0; at < text.size(); at += chunk) {
    std::string_view part = std::string_view(text).substr(at, chunk);
    SendPacket("O" +
               EncodeHexBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(part.data()), part.size())));
  }
  // Serve sends this after the console packets, and it tells gdb that the command is done.
  return "OK";
}

}  // namespace qv::emu::gdb
