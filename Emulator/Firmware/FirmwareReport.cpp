/*
 * Turns the report text, one line at a time, into the fields of a FirmwareReport. The reader's
 * Line method waits for the begin line, wraps each later line in a tokenizer and hands it to
 * ParseLine, which picks a branch by the first word. Fields are read strictly left to right, so
 * the order of reads in a branch is the line's format. The report being built is also the parser's
 * state: returns, frees, guards and driver lines look up what earlier lines stored, so lines must
 * arrive in the order the firmware wrote them. A bad field or an unmatched reference throws
 * InputError through Line::Fail.
 */
#include <Firmware/FirmwareReport.h>

#include <Errors/InputError.h>

#include <algorithm>
#include <charconv>
#include <sstream>

namespace qv::emu {

namespace {

// The whole line has to match, number included. A begin line with another number leaves the report
// unstarted, and what follows it is skipped.
constexpr std::string_view kBegin = "qv-report begin 2";
constexpr std::string_view kEnd = "qv-report end";

// What a "firmware-table" line's name and key say, as a person reads it;
// "" for a name the firmware does not use.
std::string FirmwareTableName(const std::string& word, std::optional<uint64_t> key,
                              const std::vector<InstalledTable>& tables) {
  if (word == "hob-list") return "the HOB list";
  if (word == "configuration-table") return "the configuration table";
  if (word == "acpi-rsdp") return "the ACPI RSDP";
  if (word != "acpi-table" || !key) return "";
  std::string name = "ACPI table";
  // The signature comes from the tables installed at this moment. Key 1 gives "ACPI table SSDT
  // (key 1)" while that table is listed, and "ACPI table (key 1)" when no listed table has the
  // key.
  for (const InstalledTable& t : tables) {
    if (t.key == *key) name += " " + t.Signature();
  }
  return name + " (key " + std::to_string(*key) + ")";
}

// Exception names (Intel SDM Vol. 3A, Table 6-1).
constexpr const char* kExceptionNames[] = {"divide error",
                                           "debug",
                                           "NMI",
                                           "breakpoint",
                                           "overflow",
                                           "BOUND range exceeded",
                                           "invalid opcode",
                                           "device not available",
                                           "double fault",
                                           "coprocessor segment overrun",
                                           "invalid TSS",
                                           "segment not present",
                                           "stack-segment fault",
                                           "general protection",
                                           "page fault",
                                           "reserved",
                                           "x87 floating-point error",
                                           "alignment check",
                                           "machine check",
                                           "SIMD floating-point",
                                           "virtualization",
                                           "control protection"};

// Formats in a stream of its own, so the hexadecimal setting does not carry over to decimal
// numbers the caller prints. 255 gives "0xFF".
std::string Hex(uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::uppercase << std::hex << value;
  return out.str();
}

// A cursor over one line: each read consumes the next field, and the keyword is taken on
// construction. text_ must stay declared before in_, which is initialised from it. source_ is a
// reference, so the string passed in has to outlive the object.
class Line {
 public:
  Line(std::string_view text, size_t number, const std::string& source)
      : text_(text), number_(number), source_(source), in_(text_) {
    in_ >> keyword_;
  }

  const std::string& Keyword() const { return keyword_; }

  std::string Word() {
    std::string w;
    if (!(in_ >> w)) Fail("a field is missing");
    return w;
  }
  // Takes decimal, or hexadecimal after "0x". The whole word must be used up: "0x1F" is 31, but
  // "1F" fails because decimal parsing stops at the F. A value over 64 bits fails too.
  uint64_t Number() {
    std::string w = Word();
    uint64_t value = 0;
    int base = 10;
    std::string_view digits = w;
    if (digits.starts_with("0x")) {
      base = 16;
      digits.remove_prefix(2);
    }
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
      Fail("\"" + w + "\" is not a number");
    }
    return value;
  }
  // A last number the line may leave out.
  std::optional<uint64_t> OptionalNumber() {
    // Skipping blanks first brings the stream to its end when nothing follows, so trailing spaces
    // count as no number. A word that is there but is not a number still fails in Number.
    in_ >> std::ws;
    if (in_.eof()) return std::nullopt;
    return Number();
  }
  // Takes what is left of the line, without the spaces that separate it from the previous field.
  // Inner spaces stay, and a line with nothing left gives "" rather than an error.
  std::string Rest() {
    std::string rest;
    std::getline(in_, rest);
    size_t start = rest.find_first_not_of(' ');
    return start == std::string::npos ? "" : rest.substr(start);
  }
  std::vector<uint8_t> HexBytes(uint64_t expectedSize) {
    std::string w = Word();
    // Two digits make one byte, so a table of 36 bytes needs a word of 72 characters.
    if (w.size() != 2 * expectedSize) {
      Fail("the table holds " + std::to_string(w.size() / 2) + " bytes, not " + std::to_string(expectedSize));
    }
    std::vector<uint8_t> bytes(expectedSize);
    for (uint64_t i = 0; i < expectedSize; ++i) {
      auto [end, ec] = std::from_chars(w.data() + 2 * i, w.data() + 2 * i + 2, bytes[i], 16);
      // The end check catches a pair such as "4G", where from_chars reads the 4, stops at the G
      // and reports no error.
      if (ec != std::errc() || end != w.data() + 2 * i + 2) Fail("bad hexadecimal bytes");
    }
    return bytes;
  }
  [[noreturn]] void Fail(const std::string& why) const {
    // Only the first 60 characters are quoted, which keeps a table line with its long run of
    // digits from flooding the message.
    throw InputError(source_ + ", report line " + std::to_string(number_) + " (\"" + text_.substr(0, 60) +
                     "\"): " + why);
  }

 private:
  std::string text_;
  size_t number_;
  const std::string& source_;
  std::istringstream in_;
  std::string keyword_;
};

Guid GuidWord(Line& line) {
  std::string text = line.Word();
  auto guid = Guid::Parse(text);
  if (!guid) line.Fail("\"" + text + "\" is not a GUID");
  return *guid;
}

// The dispatcher's lines: a driver is announced before anything else
// names its index.
void ParseDispatchLine(Line& line, FirmwareReport& r) {
  const std::string& k = line.Keyword();
  if (k == "dispatch-passes") {
    r.dispatchPasses = line.Number();
    return;
  }
  uint64_t index = line.Number();
  if (k == "driver") {
    // The index must equal the number of drivers so far, which makes a driver's position in the
    // vector its index. The later driver lines rely on that when they index the vector directly.
    if (index != r.drivers.size()) line.Fail("driver " + std::to_string(index) + " out of order");
    DispatchedDriver d;
    d.index = index;
    d.name = GuidWord(line);
    d.uiName = line.Word();
    r.drivers.push_back(std::move(d));
    return;
  }
  if (index >= r.drivers.size()) line.Fail("driver " + std::to_string(index) + " was never announced");
  DispatchedDriver& d = r.drivers[index];
  if (k == "driver-depex") {
    d.depex = line.Rest();
  } else if (k == "driver-start") {
    d.started = true;
    d.pass = line.Number();
    d.base = line.Number();
    d.size = line.Number();
    d.entry = line.Number();
    d.relocations = line.Number();
  } else if (k == "driver-status") {
    d.status = line.Number();
  } else if (k == "driver-not-dispatched") {
    d.notDispatched = line.Word();
    // After these two words come GUIDs separated by single spaces, and the loop cuts one off the
    // front per turn. After another word the rest is kept as plain text.
    if (d.notDispatched == "waiting" || d.notDispatched == "on-request") {
      for (std::string rest = line.Rest(); !rest.empty();) {
        size_t end = rest.find(' ');
        auto guid = Guid::Parse(rest.substr(0, end));
        if (!guid) line.Fail("\"" + rest.substr(0, end) + "\" is not a GUID");
        d.waitingFor.push_back(*guid);
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
      }
    } else {
      d.detail = line.Rest();
    }
  } else {
    line.Fail("unknown line");
  }
}

void ParseLine(Line& line, uint64_t picoseconds, FirmwareReport& r) {
  const std::string& k = line.Keyword();
  if (k == "call") {
    ServiceCallRecord c;
    c.service = line.Word();
    c.caller = line.Number();
    uint64_t stack = line.Number();
    c.picoseconds = picoseconds;
    r.lowestCallStack = std::min(r.lowestCallStack, stack);
    // Calls can nest, so the open ones form a stack. It holds indices because a nested call's
    // push_back may reallocate calls and would leave pointers dangling.
    r.openCalls.push_back(r.calls.size());
    r.calls.push_back(std::move(c));
  } else if (k == "return") {
    std::string service = line.Word();
    uint64_t status = line.Number();
    std::string how = line.Word();
    // Only the innermost open call may return. If service A calls B, openCalls is {0, 1}, and B's
    // return has to come before A's.
    if (r.openCalls.empty() || r.calls[r.openCalls.back()].service != service) {
      line.Fail("a return without its call");
    }
    ServiceCallRecord& c = r.calls[r.openCalls.back()];
    r.openCalls.pop_back();
    c.status = status;
    c.injected = how == "injected";
  } else if (k == "note") {
    FirmwareNote n;
    n.caller = line.Number();
    n.text = line.Rest();
    r.notes.push_back(std::move(n));
  } else if (k == "platform") {
    r.platform = line.Word();
  } else if (k == "pcie-window") {
    // Read only to step past it to the next field; the value is not kept, but it must still be a
    // number.
    line.Number();
    r.pciExpressId = static_cast<uint32_t>(line.Number());
  } else if (k == "cmos-print-level") {
    r.cmosPrintLevel = static_cast<uint32_t>(line.Number());
  } else if (k == "image") {
    ImageSummary image;
    image.base = line.Number();
    image.size = line.Number();
    image.preferredBase = line.Number();
    image.entry = line.Number();
    image.relocations = line.Number();
    line.Number();  // subsystem
    r.image = image;
  } else if (k == "image-stack") {
    r.imageStackTop = line.Number();
  } else if (k == "status") {
    r.status = line.Number();
  } else if (k == "tpl") {
    r.exitTpl = line.Number();
  } else if (k == "table") {
    // Each read moves the cursor, so these go into locals first. As arguments of one function call
    // they could be evaluated in another order.
    uint64_t key = line.Number();
    uint64_t size = line.Number();
    uint64_t caller = line.Number();
    r.tables.push_back(MakeInstalledTable(key, line.HexBytes(size), caller));
  } else if (k == "breakpoint") {
    r.breakpoints.push_back(line.Number());
  } else if (k == "breakpoints") {
    r.breakpointCount = line.Number();
  } else if (k == "table-removed") {
    uint64_t key = line.Number();
    std::erase_if(r.tables, [key](const InstalledTable& t) { return t.key == key; });
  } else if (k == "pool-alloc") {
    PoolBlock b;
    b.address = line.Number();
    b.size = line.Number();
    b.owner = line.Word();
    b.caller = line.Number();
    r.pool.allocations += 1;
    r.pool.allocatedBytes += b.size;
    r.livePool[b.address] = std::move(b);
    // Summed after the new block is stored, so the peak includes it. Allocating 100 and 50,
    // freeing the 100 and allocating 30 gives allocatedBytes 180 but peakBytes 150.
    uint64_t bytes = 0;
    for (const auto& [address, block] : r.livePool) bytes += block.size;
    r.pool.peakBytes = std::max(r.pool.peakBytes, bytes);
    r.pool.peakBuffers = std::max<uint64_t>(r.pool.peakBuffers, r.livePool.size());
  } else if (k == "pool-free") {
    auto live = r.livePool.find(line.Number());
    if (live == r.livePool.end()) line.Fail("a free of no live buffer");
    // Copied before the erase, which invalidates the iterator. A later free at the same address
    // replaces this entry.
    r.freedPool[live->first] = live->second;
    r.livePool.erase(live);
  } else if (k == "guard") {
    GuardRange g;
    g.address = line.Number();
    g.size = line.Number();
    g.kind = line.Word();
    if (g.kind == "pool" || g.kind == "freed") {
      // Both kinds look among the live buffers, so a "freed" guard has to be reported before the
      // pool-free line that removes its buffer. The block is copied, so the guard still describes
      // it afterwards.
      auto live = r.livePool.find(line.Number());
      if (live == r.livePool.end()) line.Fail("a guard of no live buffer");
      g.buffer = live->second;
    } else if (g.kind != "stack" && g.kind != "null") {
      line.Fail("unknown guard \"" + g.kind + "\"");
    }
    r.guards.push_back(std::move(g));
  } else if (k == "unguard") {
    GuardRange g;
    g.address = line.Number();
    g.size = line.Number();
    g.kind = "unguard";
    r.guards.push_back(std::move(g));
  } else if (k == "firmware-table") {
    FirmwareTableRange t;
    t.address = line.Number();
    t.size = line.Number();
    std::string word = line.Word();
    // The name is settled here and stored as text. An ACPI table's own line must come first for
    // its signature to appear, and removing the table later does not change the name.
    t.name = FirmwareTableName(word, line.OptionalNumber(), r.tables);
    if (t.name.empty()) line.Fail("an unknown firmware table");
    r.firmwareTables.push_back(std::move(t));
  } else if (k == "firmware-table-open") {
    FirmwareTableRange t;
    t.address = line.Number();
    t.size = line.Number();
    t.open = true;
    r.firmwareTables.push_back(std::move(t));
  } else if (k == "protect") {
    ProtectedRange p;
    p.address = line.Number();
    p.size = line.Number();
    p.access = line.Word();
    p.name = line.Word();
    if (p.access.size() != 3) line.Fail("\"" + p.access + "\" is not an access");
    r.protections.push_back(std::move(p));
  } else if (k == "unprotected") {
    UnprotectedSection u;
    u.name = line.Word();
    u.reason = line.Rest();
    r.unprotected.push_back(std::move(u));
  } else if (k == "pool-fault") {
    PoolFault f;
    f.kind = line.Word();
    f.address = line.Number();
    f.caller = line.Number();
    if (auto buffer = line.OptionalNumber()) {
      // Live buffers are searched first because a reused address can be in both maps, and the live
      // block is then the current one. A buffer already freed, as in a double free, is found in
      // freedPool.
      if (auto live = r.livePool.find(*buffer); live != r.livePool.end()) {
        f.buffer = live->second;
      } else if (auto freed = r.freedPool.find(*buffer); freed != r.freedPool.end()) {
        f.buffer = freed->second;
      } else {
        line.Fail("a pool fault of no known buffer");
      }
    }
    r.poolFault = std::move(f);
  } else if (k == "image-protocol") {
    std::string text = line.Word();
    auto guid = Guid::Parse(text);
    if (!guid) line.Fail("\"" + text + "\" is not a GUID");
    r.imageProtocols.push_back(ProtocolEntry{*guid, line.Number()});
  } else if (k == "unprovided") {
    UnprovidedCall u;
    u.service = line.Word();
    u.caller = line.Number();
    r.unprovided = u;
  } else if (k == "fault") {
    FirmwareFault f;
    f.vector = line.Number();
    f.errorCode = line.Number();
    f.rip = line.Number();
    f.cr2 = line.Number();
    f.service = line.Word();
    f.caller = line.Number();
    r.fault = f;
  } else if (k.starts_with("driver") || k == "dispatch-passes") {
    ParseDispatchLine(line, r);
  } else if (k == "firmware-error") {
    r.firmwareError = line.Rest();
  } else {
    line.Fail("unknown line");
  }
}

}  // namespace

void FirmwareReportReader::Line(std::string_view text, uint64_t picoseconds) {
  // Counted before the tests below, so the number in a message is the position in the whole input,
  // skipped and blank lines included.
  ++number_;
  // Splitting at line feeds leaves the carriage return of a CR LF ending, and with it the begin
  // and end lines would not match.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (report_.complete) {
    return;
  }
  if (!report_.started) {
    report_.started = text == kBegin;
    return;
  }
  if (text == kEnd) {
    report_.complete = true;
    return;
  }
  // The word class is needed: inside this method, plain Line names the method and hides the type.
  class Line line(text, number_, source_);
  if (!line.Keyword().empty()) {
    ParseLine(line, picoseconds, report_);
  }
}

void FirmwareReportReader::Text(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // No time is passed, so calls read this way have picoseconds 0.
    Line(line);
  }
}

const FirmwareReport& FirmwareReportReader::Report() const {
  // Only the begin line is required. A report cut off before its end line is still returned, with
  // complete false, and callers can test that.
  if (!report_.started) {
    throw InputError(source_ + ": no \"" + std::string(kBegin) + "\" line (the firmware did not start)");
  }
  return report_;
}

std::string DescribeFault(const FirmwareFault& f) {
  std::ostringstream out;
  out << "processor exception " << f.vector;
  // The table covers vectors 0 to 21; the bound keeps a higher vector from reading past it, and
  // such a vector is printed as a number only.
  if (f.vector < std::size(kExceptionNames)) out << " (" << kExceptionNames[f.vector] << ")";
  out << ", error code " << Hex(f.errorCode) << ", at " << Hex(f.rip);
  // The processor loads CR2 with the faulting address on a page fault, vector 14, so for other
  // vectors it would say nothing about this one.
  if (f.vector == 14) out << ", CR2 " << Hex(f.cr2);
  if (f.service != "-") out << ", in " << f.service << " called from " << Hex(f.caller);
  return out.str();
}

}  // namespace qv::emu
