/*
 * Writes the readable summary of a run to a stream, section by section in a fixed order.
 * WriteSummary prints the PCI functions, signals and closing totals with code from here and leaves
 * the other sections to shared writers. Several of those leave themselves out when they have
 * nothing to report, so they are called without a test. In return they use Printable and
 * Microseconds from here for guest text and times.
 */
#include <Report/Report.h>
#include <Report/SummarySections.h>

#include <Firmware/Status.h>

#include <cinttypes>
#include <cstdio>

namespace qv::emu {

std::string Printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Only a CR directly before an LF is dropped, so CR LF becomes one line end while a lone CR
    // shows as \x0D.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string Microseconds(uint64_t picoseconds) {
  char text[32];
  // Integer arithmetic cuts off instead of rounding, and the padding keeps the fraction at three
  // digits: 2005999 ps gives "2.005".
  std::snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64, picoseconds / 1000000, (picoseconds / 1000) % 1000);
  return text;
}

namespace {

const char* PowerStateName(uint8_t state) {
  static const char* const kNames[] = {"D0", "D1", "D2", "D3hot"};
  // The mask keeps the index within the four names whatever the register's byte holds.
  return kNames[state & 3];
}

// One line per function of the PCI topology: what the run left in its
// command, bus-number, BAR and power registers.
void WritePciFunctions(const RunResult& r, std::ostream& out) {
  // The PCI UART is stored apart from the bridges, so it is added to the count by hand.
  out << "\nPCI functions: " << r.pciBridges.size() + (r.pciUart ? 1 : 0) << "\n";
  char line[128];
  for (const auto& b : r.pciBridges) {
    std::snprintf(line, sizeof line, "  %-8s bridge  command 0x%04X, buses %u-%u, %s\n",
                  PciLocationText(b.location).c_str(), b.registers.command, b.registers.secondaryBus,
                  b.registers.subordinateBus, PowerStateName(b.registers.powerState));
    out << line;
  }
  if (r.pciUart) {
    const auto& u = *r.pciUart;
    std::snprintf(line, sizeof line, "  %-8s 16550   command 0x%04X, %s BAR 0x%X, %s\n",
                  PciLocationText(u.location).c_str(), u.registers.command, u.ioBar ? "I/O" : "memory",
                  u.registers.barAddress, PowerStateName(u.registers.powerState));
    out << line;
  }
}

}  // namespace

void WriteSummary(const RunResult& r, std::ostream& out) {
  WriteImageLine(r, out);
  if (!r.image.warning.empty()) {
    out << "Warning: " << r.image.warning << "\n";
  }
  if (!r.scenarioPath.empty()) {
    out << "Scenario " << r.scenarioPath << "\n";
  }
  // Both legacy UARTs get a heading even when they sent nothing; the PCI one appears only when the
  // board has it.
  for (unsigned i = 0; i < 2; ++i) {
    WriteUartText(kUartNames[i], r.uartText[i], out);
  }
  if (r.pciUart) {
    WriteUartText("PCI " + PciLocationText(r.pciUart->location), r.pciUart->text, out);
  }
  if (!r.pciBridges.empty() || r.pciUart) {
    WritePciFunctions(r, out);
  }
  WriteDispatch(r, out);
  out << "\n";
  WriteEntryResult(r, out);

  WriteAcpiTables(r, out);
  WriteImageHandleProtocols(r, out);
  WriteAfterEntryCalls(r, out);
  WriteAssertionReports(r, out);

  WriteBreakpoints(r, /*timed=*/true, out);

  out << "\nSignals: " << r.signals.size() << "\n";
  for (const auto& s : r.signals) {
    char line[96];
    // The width is held in bytes and printed in bits, so 2 becomes "16-bit".
    std::snprintf(line, sizeof line, "  port 0x%X <- 0x%" PRIX64 " (%u-bit), %s us\n", s.port, s.value, 8u * s.width,
                  Microseconds(s.picoseconds).c_str());
    out << line;
  }

  WriteInjectedFailures(r, out);

  WritePoolLeaks(r, out);
  WriteFirmwareNotes(r, out);
  WriteTplChange(r, out);

  // The busy time leaves out bytes still queued at the end. With the end at 100, the line idle at
  // 130 and 50 busy in total, 30 are pending and 20 are reported.
  out << "\nEmulated time " << Microseconds(r.emulatedPicoseconds) << " us; " << r.guestInstructions
      << " guest instructions; " << r.ioAccesses << " port accesses; " << r.mmioAccesses
      << " memory-mapped accesses; UART 0x3F8 line busy " << Microseconds(r.UartBusyDuringRun(0)) << " us of it\n";
}

}  // namespace qv::emu
