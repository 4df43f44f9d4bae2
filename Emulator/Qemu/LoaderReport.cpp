/*
 * Turns the text a loader printed on QEMU's debug console into a LoaderReport, and that into a
 * RunResult. ParseLoaderReport finds the begin line, wraps each later line in a Line and lets
 * ParseLine pull the fields off it, until the end line or the end of the text. A malformed field
 * throws InputError from Line::Fail, so the caller gets no report at all then. ToRunResult reads
 * the finished report without changing it and puts zeros where the report has no value to give.
 */
#include <Qemu/LoaderReport.h>

#include <Firmware/FirmwareConfig.h>

#include <charconv>
#include <numeric>
#include <sstream>

namespace qv::emu::qemu {

namespace {

// Compared with the whole line, so a line that merely contains these words does not start the
// report.
constexpr std::string_view kBegin = "qv-report begin 1";
constexpr std::string_view kEnd = "qv-report end";
constexpr uint64_t kTplApplication = 4;

// Exception names (Intel SDM Vol. 3A, Table 6-1).
constexpr const char* kExceptionNames[] = {
    "divide error", "debug", "NMI", "breakpoint", "overflow", "BOUND range exceeded", "invalid opcode",
    "device not available", "double fault", "coprocessor segment overrun", "invalid TSS", "segment not present",
    "stack-segment fault", "general protection", "page fault", "reserved", "x87 floating-point error",
    "alignment check", "machine check", "SIMD floating-point", "virtualization", "control protection"};

// Reads one report line field by field: the constructor takes the keyword, and each later call
// consumes the next field, so callers must ask for fields in the order they were written.
class Line {
 public:
  // in_ reads from text_, the member, since the parameter has been moved from; text_ must stay
  // declared before in_ for that to work.
  Line(std::string text, size_t number) : text_(std::move(text)), number_(number), in_(text_) { in_ >> keyword_; }

  const std::string& Keyword() const { return keyword_; }

  std::string Word() {
    std::string w;
    if (!(in_ >> w)) Fail("a field is missing");
    return w;
  }
  // Takes decimal, or hexadecimal after 0x: "0x1F" gives 31. The end check refuses trailing
  // characters, as in "12ab", and a value over 64 bits fails through ec.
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
  std::string Rest() {
    std::string rest;
    std::getline(in_, rest);
    size_t start = rest.find_first_not_of(' ');
    return start == std::string::npos ? "" : rest.substr(start);
  }
  // Two digits make a byte, so "0aff" with size 2 gives 10 and 255; an odd number of digits never
  // matches 2 * expectedSize.
  std::vector<uint8_t> Hex(uint64_t expectedSize) {
    std::string w = Word();
    if (w.size() != 2 * expectedSize) {
      Fail("the table holds " + std::to_string(w.size() / 2) + " bytes, not " + std::to_string(expectedSize));
    }
    std::vector<uint8_t> bytes(expectedSize);
    for (uint64_t i = 0; i < expectedSize; ++i) {
      auto [end, ec] = std::from_chars(w.data() + 2 * i, w.data() + 2 * i + 2, bytes[i], 16);
      if (ec != std::errc() || end != w.data() + 2 * i + 2) Fail("bad hexadecimal bytes");
    }
    return bytes;
  }
  [[noreturn]] void Fail(const std::string& why) const {
    throw InputError("QEMU debug console, report line " + std::to_string(number_) + " (\"" +
                     text_.substr(0, 60) + "\"): " + why);
  }

 private:
  std::string text_;
  size_t number_;
  std::istringstream in_;
  std::string keyword_;
};

void ParseLine(Line& line, LoaderReport& r) {
  const std::string& k = line.Keyword();
  if (k == "pcie-window") {
    // The first number is not kept, but must be read to reach the second.
    line.Number();
    r.pciExpressId = static_cast<uint32_t>(line.Number());
  } else if (k == "cmos-print-level") {
    r.cmosPrintLevel = static_cast<uint32_t>(line.Number());
  } else if (k == "image") {
    r.image.base = line.Number();
    r.image.size = line.Number();
    r.image.preferredBase = line.Number();
    r.image.entry = line.Number();
    r.image.relocations = line.Number();
    line.Number();  // subsystem
  } else if (k == "status") {
    r.status = line.Number();
  } else if (k == "tpl") {
    r.exitTpl = line.Number();
  } else if (k == "table") {
    LoaderTable t;
    t.key = line.Number();
    uint64_t size = line.Number();
    t.bytes = line.Hex(size);
    r.tables.push_back(std::move(t));
  } else if (k == "breakpoint") {
    r.breakpoints.push_back(line.Number());
  } else if (k == "breakpoints") {
    // A total, kept apart from the listed addresses; ToRunResult adds a note when it is larger
    // than the list.
    r.breakpointCount = line.Number();
  } else if (k == "pool-leak") {
    PoolBlock b;
    b.address = line.Number();
    b.size = line.Number();
    b.owner = line.Word();
    b.caller = line.Number();
    r.poolLeaks.push_back(std::move(b));
  } else if (k == "image-protocol") {
    std::string text = line.Word();
    auto guid = Guid::Parse(text);
    if (!guid) line.Fail("\"" + text + "\" is not a GUID");
    r.imageProtocols.push_back(*guid);
  } else if (k == "service") {
    LoaderService s;
    s.name = line.Word();
    s.calls = line.Number();
    s.injected = line.Number();
    std::string provided = line.Word();
    if (provided != "provided" && provided != "unprovided") line.Fail("\"" + provided + "\" is not provided/unprovided");
    s.provided = provided == "provided";
    r.services.push_back(std::move(s));
  } else if (k == "fault") {
    LoaderFault f;
    f.vector = line.Number();
    f.errorCode = line.Number();
    f.rip = line.Number();
    f.cr2 = line.Number();
    r.fault = f;
  } else if (k == "loader-error") {
    r.loaderError = line.Rest();
  } else {
    line.Fail("unknown line");
  }
}

}  // namespace

LoaderReport ParseLoaderReport(const std::string& debugConsole) {
  LoaderReport report;
  std::istringstream in(debugConsole);
  std::string text;
  size_t number = 0;
  bool started = false;
  while (std::getline(in, text)) {
    // Counts the skipped lines before the report too, so that errors name the line in the whole
    // console text.
    ++number;
    // A carriage return left on the line would defeat the comparisons with kBegin and kEnd.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!started) {
      started = text == kBegin;
      continue;
    }
    if (text == kEnd) {
      report.complete = true;
      return report;
    }
    Line line(text, number);
    if (line.Keyword().empty()) continue;
    ParseLine(line, report);
  }
  if (!started) {
    throw InputError("QEMU debug console: no \"" + std::string(kBegin) + "\" line (the loader did not start)");
  }
  return report;
}

std::string DescribeFault(const LoaderFault& f) {
  std::ostringstream out;
  out << "processor exception " << f.vector;
  // The table covers vectors 0 to 21; higher ones print the bare number.
  if (f.vector < std::size(kExceptionNames)) out << " (" << kExceptionNames[f.vector] << ")";
  out << ", error code " << HexAddress(f.errorCode) << ", at " << HexAddress(f.rip);
  if (f.vector == 14) out << ", CR2 " << HexAddress(f.cr2);
  return out.str();
}

RunResult ToRunResult(const LoaderReport& report, std::array<std::string, 2> uartText) {
  RunResult r;
  r.image = report.image;
  r.status = report.status;
  r.uartText = std::move(uartText);
  // A status wins over a fault; with neither, the run counts as a hang.
  if (report.status) {
    r.stop = StopKind::Returned;
  } else if (report.fault) {
    r.stop = StopKind::Fault;
    r.stopMessage = DescribeFault(*report.fault);
  } else {
    r.stop = StopKind::Hang;
    r.stopMessage = "the image did not return";
  }
  for (const auto& t : report.tables) {
    InstalledTable table;
    table.key = t.key;
    table.bytes = t.bytes;
    // The uint8_t sum wraps at 256, so bytes 0xF0 and 0x10 add up to 0 and pass, while 0xF0 and
    // 0x11 leave 1 and do not.
    table.checksumOk = std::accumulate(t.bytes.begin(), t.bytes.end(), uint8_t{0},
                                       [](uint8_t sum, uint8_t b) { return static_cast<uint8_t>(sum + b); }) == 0;
    r.tables.push_back(std::move(table));
  }
  for (const auto& guid : report.imageProtocols) {
    r.imageHandleProtocols.push_back(ProtocolEntry{guid, 0});
  }
  for (uint64_t address : report.breakpoints) {
    r.breakpoints.push_back(BreakpointHit{address, 0});
  }
  r.poolLeaks = report.poolLeaks;
  for (const auto& s : report.services) {
    // The report gives only totals, so one record is made per call and the first s.injected are
    // flagged: 3 calls with 1 injected give true, false, false. The real order of the calls is not
    // known here.
    for (uint64_t i = 0; i < s.calls; ++i) {
      r.calls.push_back(ServiceCallRecord{s.name, 0, 0, i < s.injected});
    }
    if (!s.provided) {
      r.notes.push_back(FirmwareNote{s.name + " called " + std::to_string(s.calls) +
                                         " times; the QEMU loader does not provide it (EFI_UNSUPPORTED)",
                                     0});
    }
  }
  if (report.breakpointCount > report.breakpoints.size()) {
    r.notes.push_back(FirmwareNote{std::to_string(report.breakpointCount) + " breakpoints taken; the first " +
                                       std::to_string(report.breakpoints.size()) + " are listed",
                                   0});
  }
  r.entryTpl = kTplApplication;
  // The reported exit TPL is used only after a return; otherwise entry and exit are made equal.
  r.exitTpl = report.status ? report.exitTpl : kTplApplication;
  return r;
}

}  // namespace qv::emu::qemu
