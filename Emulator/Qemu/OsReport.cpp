/*
 * Reads the report a Linux guest prints on its console, sets it beside the tables the firmware
 * installed, and renders both as text or JSON. ParseOsReport walks the console line by line and
 * sorts each line into an OsReport by its first word. CompareWithOs then pairs installed tables
 * with the guest's copies and returns verdicts in installation order. WriteOsSummary and OsJson
 * take that report and those verdicts and change neither. The small parsers hand back views into
 * the console text, so whatever is kept is copied into strings first.
 */
#include <Qemu/OsReport.h>

#include <Errors/InputError.h>
#include <Text/HexText.h>

#include <charconv>
#include <iomanip>
#include <set>

namespace qv::emu::qemu {

namespace {

constexpr std::string_view kBegin = "qv-os begin";
constexpr std::string_view kEnd = "qv-os end";

// Strips spaces at both ends but a carriage return only at the back. The result points into the
// caller's text, so a caller that keeps it must copy it while that text is alive.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// The first word and the rest.
std::pair<std::string_view, std::string_view> Split(std::string_view text) {
  // Only one space is consumed: after a double space the rest starts with a space, and splitting
  // it again gives an empty first word.
  size_t space = text.find(' ');
  if (space == std::string_view::npos) return {text, {}};
  return {text.substr(0, space), text.substr(space + 1)};
}

// Accepts the text only when all of it is a number: trailing characters, an empty text or a value
// beyond 64 bits give nullopt. from_chars does not take a "0x" prefix itself, so it is cut off
// first.
std::optional<uint64_t> Number(std::string_view text, int base) {
  if (base == 16 && text.starts_with("0x")) text.remove_prefix(2);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A log line without its "[    0.123456] " time stamp.
std::string_view Untimed(std::string_view line) {
  if (line.starts_with("[")) {
    size_t close = line.find("] ");
    if (close != std::string_view::npos) return line.substr(close + 2);
  }
  return line;
}

// "ACPI: SSDT 0x00000000001B9000 000142 (v02 QVLN   B14REAR2 00001000 INTL 20200925)":
// Linux prints the OEM ID and table ID at fixed widths of 6 and 8.
std::optional<OsListedTable> ListedTable(std::string_view text) {
  // The 13 characters are the prefix, a signature, a space and at least "0x". They guarantee that
  // text[4] and substr(5) below stay in range once the prefix is gone.
  if (!text.starts_with("ACPI: ") || text.size() < 6 + 4 + 1 + 2) return std::nullopt;
  text.remove_prefix(6);
  OsListedTable t;
  t.signature = std::string(text.substr(0, 4));
  auto [address, rest] = Split(text.substr(4 + 1));
  // Other kernel lines also start with "ACPI: "; the space after four characters and the "0x" word
  // tell a table line from them.
  if (text[4] != ' ' || !address.starts_with("0x")) return std::nullopt;
  auto [length, more] = Split(rest);
  auto a = Number(address, 16);
  // Linux prints the length in hex without a prefix, so "000142" is 322 bytes.
  auto l = Number(length, 16);
  if (!a || !l) return std::nullopt;
  t.address = *a;
  t.length = static_cast<uint32_t>(*l);
  // The IDs are cut by column because their padding is spaces, which Split would trip over. "(v02
  // " fills columns 0 to 4, the OEM ID 5 to 10, a space 11 and the table ID 12 to 19, hence the
  // minimum of 20. A shorter line still counts as a table, with both IDs empty.
  if (more.starts_with("(v") && more.size() >= 5 + 6 + 1 + 8) {
    t.oemId = std::string(Trim(more.substr(5, 6)));
    t.oemTableId = std::string(Trim(more.substr(12, 8)));
  }
  return t;
}

// Expects the time stamp to be gone already, since the prefix must open the text. The words match
// anywhere after it, and case matters.
bool IsAcpiProblem(std::string_view text) {
  if (!text.starts_with("ACPI")) return false;
  for (std::string_view word : {"Error", "Warning", "Exception", "Firmware Bug", "Skipping parse"}) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// `number` is the console line and serves only the error messages.
std::vector<uint8_t> TableBytes(std::string_view hex, size_t number) {
  if (hex.size() % 2 != 0) {
    throw InputError("OS report line " + std::to_string(number) + ": table bytes of odd length");
  }
  auto bytes = ParseHexBytes(hex);
  if (!bytes) throw InputError("OS report line " + std::to_string(number) + ": table bytes are not hex");
  return *bytes;
}

// Stops at the end of the bytes, so a table shorter than its header yields a shorter or empty text
// instead of a read out of range.
std::string HeaderText(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  std::string text;
  for (size_t i = offset; i < offset + size && i < bytes.size(); ++i) text += static_cast<char>(bytes[i]);
  return std::string(Trim(text));
}

}  // namespace

std::optional<OsReport> ParseOsReport(std::string_view console) {
  std::optional<OsReport> report;
  size_t number = 0;
  size_t start = 0;
  // A last line without a newline is still read. Lines are counted from 1 at the start of the
  // console, including those before the begin line, so an error's number can be looked up in the
  // saved console text.
  while (start < console.size()) {
    size_t end = console.find('\n', start);
    if (end == std::string_view::npos) end = console.size();
    std::string_view line = console.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!report) {
      // Text after the begin marker is tolerated, while the end line below has to match exactly.
      if (line.starts_with(kBegin)) report.emplace();
      continue;
    }
    if (line == kEnd) {
      report->ended = true;
      break;
    }
    auto [kind, rest] = Split(line);
    // Throws every time, so code after a call to it may rely on the condition that was tested. The
    // quoted line is cut to 80 characters because a table line carries the whole table in hex.
    auto bad = [&](const char* what) {
      throw InputError("OS report line " + std::to_string(number) + ": " + what + ": " +
                       std::string(line.substr(0, 80)));
    };
    if (kind == "kernel") {
      report->kernel = std::string(rest);
    } else if (kind == "dmesg") {
      // The log keeps the time stamp; the two checks below work on the text without it.
      report->log.emplace_back(rest);
      std::string_view text = Untimed(rest);
      if (auto t = ListedTable(text)) report->listed.push_back(*t);
      if (IsAcpiProblem(text)) report->acpiMessages.emplace_back(text);
    } else if (kind == "table") {
      auto [name, hex] = Split(rest);
      if (name.empty()) bad("a table without a name");
      report->tables.push_back(OsTableFile{std::string(name), TableBytes(hex, number)});
    } else if (kind == "port") {
      // The type is whatever remains after four splits, so a type with a space survives:
      // "usb1-port1 480 0x80000101 - not used" gives speed 480, an empty ACPI path and the type
      // "not used".
      auto [name, r1] = Split(rest);
      auto [speed, r2] = Split(r1);
      auto [location, r3] = Split(r2);
      auto [path, type] = Split(r3);
      auto s = Number(speed, 10);
      if (!s || type.empty()) bad("a port line needs NAME SPEED LOCATION PATH TYPE");
      report->ports.push_back(OsPort{std::string(name), static_cast<unsigned>(*s), std::string(location),
                                     path == "-" ? std::string() : std::string(path), std::string(type)});
    }
    // Other lines (a kernel message that slipped through) are not the report's.
  }
  return report;
}

std::vector<TableVerdict> CompareWithOs(const std::vector<InstalledTable>& installed, const OsReport& os) {
  std::vector<TableVerdict> verdicts;
  // Indexes of OS files already paired. Two installed tables with the same signature and OEM table
  // ID thus get two different files, in the order the report gave them.
  std::set<size_t> used;
  for (const InstalledTable& t : installed) {
    TableVerdict v;
    v.signature = t.Signature();
    v.oemTableId = std::string(Trim(t.OemTableId()));
    // Unlike the files, a boot line is not used up, so one line can mark several installed tables
    // as listed.
    for (const OsListedTable& l : os.listed) {
      v.listed = v.listed || (l.signature == v.signature && l.oemTableId == v.oemTableId);
    }
    for (size_t i = 0; i < os.tables.size(); ++i) {
      const OsTableFile& f = os.tables[i];
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name;
      // "dynamic/SSDT2" becomes "SSDT2".
      std::string_view base = std::string_view(f.name).substr(f.name.rfind('/') + 1);
      // The name is matched by prefix because sysfs numbers repeated signatures ("SSDT1"). The OEM
      // table ID is the 8 bytes at offset 16 of the standard ACPI table header.
      if (used.count(i) || !base.starts_with(v.signature) || HeaderText(f.bytes, 16, 8) != v.oemTableId) continue;
      used.insert(i);
      v.osFile = f.name;
      v.osLength = f.bytes.size();
      v.equal = f.bytes == t.bytes;
      if (!v.equal) {
        // Ends at the first unequal byte or at the end of the shorter table: 322 bytes that are
        // the start of a 330-byte table give 322.
        size_t n = 0;
        while (n < f.bytes.size() && n < t.bytes.size() && f.bytes[n] == t.bytes[n]) ++n;
        v.firstDifference = n;
      }
      break;
    }
    verdicts.push_back(v);
  }
  return verdicts;
}

std::string_view BeforeLinux(std::string_view console) {
  size_t at = console.find("] Linux version ");
  if (at == std::string_view::npos) return console;
  // Steps back to the bracket that opens the time stamp, so the stamp goes with Linux's part and
  // not with the driver's text.
  size_t open = console.rfind('[', at);
  return console.substr(0, open == std::string_view::npos ? at : open);
}

void WriteOsSummary(const OsReport& os, const std::vector<TableVerdict>& verdicts, std::ostream& out) {
  out << "\nLinux " << os.kernel << (os.ended ? "" : " (its report stopped before its end line)") << "\n";
  out << "Tables Linux listed: " << os.listed.size() << "\n";
  for (const auto& l : os.listed) {
    // std::hex and setfill stay in force on the stream, unlike setw, so both are put back before
    // the decimal length is printed.
    out << "  " << l.signature << "  0x" << std::hex << std::setw(8) << std::setfill('0') << l.address << std::dec
        << std::setfill(' ') << "  " << std::setw(6) << l.length << "  " << l.oemId << (l.oemId.empty() ? "" : " ")
        << l.oemTableId << "\n";
  }
  out << "Installed tables as Linux read them (/sys/firmware/acpi/tables): " << verdicts.size() << "\n";
  out << "  #  Signature  OEM table id  OS file  Bytes\n";
  for (size_t i = 0; i < verdicts.size(); ++i) {
    const TableVerdict& v = verdicts[i];
    out << "  " << std::left << std::setw(3) << i << v.signature << "       " << std::setw(14) << v.oemTableId
        << std::setw(9) << (v.osFile.empty() ? "-" : v.osFile) << std::right;
    // Has to be tested first: `equal` is also false when no file was found.
    if (v.osFile.empty()) {
      out << "not among Linux's tables";
    } else if (v.equal) {
      out << "equal (" << v.osLength << " bytes)";
    } else {
      out << "differ from offset 0x" << std::hex << v.firstDifference.value_or(0) << std::dec << " (Linux's "
          << v.osLength << " bytes)";
    }
    out << "\n";
  }
  out << "ACPI errors and warnings: " << os.acpiMessages.size() << "\n";
  for (const auto& m : os.acpiMessages) out << "  " << m << "\n";
  if (!os.ports.empty()) {
    out << "Root-hub ports: " << os.ports.size() << "\n";
    for (const auto& p : os.ports) {
      out << "  " << std::left << std::setw(12) << p.name << std::right << std::setw(5) << p.hubSpeed << " Mb/s  "
          << std::left << std::setw(10) << p.connectType << std::right << "  location " << p.location << "  "
          << (p.acpiPath.empty() ? "(no ACPI node)" : p.acpiPath) << "\n";
    }
  }
}

// Missing files, offsets and ACPI paths become null instead of an empty string or a zero. Table
// contents and the full kernel log stay out; only names, lengths and the ACPI messages go in.
nlohmann::json OsJson(const OsReport& os, const std::vector<TableVerdict>& verdicts) {
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& l : os.listed) {
    listed.push_back({{"signature", l.signature}, {"address", l.address}, {"length", l.length},
                      {"oem_id", l.oemId}, {"oem_table_id", l.oemTableId}});
  }
  nlohmann::json tables = nlohmann::json::array();
  for (const auto& v : verdicts) {
    tables.push_back({{"signature", v.signature},
                      {"oem_table_id", v.oemTableId},
                      {"os_file", v.osFile.empty() ? nlohmann::json(nullptr) : nlohmann::json(v.osFile)},
                      {"listed", v.listed},
                      {"equal", v.equal},
                      {"os_length", v.osLength},
                      {"first_difference", v.firstDifference ? nlohmann::json(*v.firstDifference) : nlohmann::json(nullptr)}});
  }
  nlohmann::json files = nlohmann::json::array();
  for (const auto& f : os.tables) files.push_back({{"name", f.name}, {"length", f.bytes.size()}});
  nlohmann::json ports = nlohmann::json::array();
  for (const auto& p : os.ports) {
    ports.push_back({{"name", p.name}, {"hub_speed_mbps", p.hubSpeed}, {"location", p.location},
                     {"acpi_path", p.acpiPath.empty() ? nlohmann::json(nullptr) : nlohmann::json(p.acpiPath)},
                     {"connect_type", p.connectType}});
  }
  return {{"kernel", os.kernel},         {"report_complete", os.ended}, {"listed_tables", listed},
          {"installed_tables", tables},  {"os_tables", files},          {"acpi_messages", os.acpiMessages},
          {"ports", ports}};
}

}  // namespace qv::emu::qemu
