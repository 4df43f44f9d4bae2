/*
 * Writes the sections of the readable summary, each function taking the finished run result and a
 * stream and printing one section. They keep no state between calls, so the order of sections is
 * the caller's choice. Some print a heading with a count even for zero, others print nothing when
 * their list is empty. Text the guest sent goes through Printable before it is written, and
 * NameGuids adds known protocol names to the dispatcher's dependency texts.
 */
#include <Report/SummarySections.h>

#include <Report/Report.h>

#include <Firmware/AfterEntryCalls.h>
#include <Firmware/Status.h>

#include <cstdio>
#include <optional>
#include <string>

namespace qv::emu {

void WriteImageLine(const RunResult& r, std::ostream& out) {
  // Without a loaded image the base, relocations and entry have nothing to show, so the reason
  // takes their place.
  if (r.stop == StopKind::NotStarted) {
    out << "Image " << r.image.path << ": not loaded (" << r.stopMessage << ")\n";
    return;
  }
  out << "Image " << r.image.path << ": loaded at " << HexAddress(r.image.base) << " (preferred "
      << HexAddress(r.image.preferredBase) << "), " << r.image.relocations << " relocations, entry "
      << HexAddress(r.image.entry) << "\n";
}

void WriteUartText(const std::string& heading, const std::string& raw, std::ostream& out) {
  // The count is of the bytes sent, before Printable drops CRs and expands control bytes, so it
  // can differ from the length of the text below.
  out << "\n== UART " << heading << " (" << raw.size() << " bytes) ==\n";
  std::string text = Printable(raw);
  out << text;
  // Closes an unfinished last line so that the next section starts on its own line; empty text
  // gets no blank line.
  if (!text.empty() && text.back() != '\n') {
    out << "\n";
  }
}

void WriteEntryResult(const RunResult& r, std::ostream& out) {
  // The status is tested before the stop kind because the entry can return and the run still stop
  // later, in a call after the entry. Such a run prints both lines.
  if (r.status) {
    out << "Entry returned " << StatusName(*r.status) << " (" << HexAddress(*r.status) << ")\n";
    if (r.stop != StopKind::Returned) {
      out << "Run stopped after the entry (" << StopName(r.stop) << "): " << r.stopMessage << "\n";
    }
  } else if (r.stop == StopKind::NotStarted) {
    out << "Entry not called: " << r.stopMessage << "\n";  // a dispatch that never started the image
  } else {
    out << "Entry did not return (" << StopName(r.stop) << "): " << r.stopMessage << "\n";
  }
}

void WriteAcpiTables(const RunResult& r, std::ostream& out) {
  out << "\nInstalled ACPI tables: " << r.tables.size() << "\n";
  if (r.tables.empty()) {
    return;
  }
  out << "  #  Signature  OEM table id  Length  Checksum\n";
  for (size_t i = 0; i < r.tables.size(); ++i) {
    const auto& t = r.tables[i];
    char line[128];
    // The row number is the index that WriteTableFiles puts at the front of the file name, so row
    // 3 is the file starting with "03-".
    std::snprintf(line, sizeof line, "  %-2zu %-10s %-13s %-7u 0x%02X %s\n", i, t.Signature().c_str(),
                  t.OemTableId().c_str(), t.Length(), t.Checksum(), t.checksumOk ? "right" : "WRONG");
    out << line;
  }
}

void WriteImageHandleProtocols(const RunResult& r, std::ostream& out) {
  out << "\nProtocols on the image handle: " << r.imageHandleProtocols.size() << "\n";
  for (const auto& p : r.imageHandleProtocols) {
    auto name = ProtocolName(p.guid);
    out << "  " << p.guid.ToString() << (name.empty() ? "" : "  ") << name;
    // The reading belongs to this one protocol. Its level means something only when GetDebugMask
    // succeeded, otherwise the returned status is shown instead.
    if (p.guid == guids::kDebugMaskProtocol && r.debugMask) {
      if (r.debugMask->status == kEfiSuccess) {
        out << ": GetDebugMask reports " << HexAddress(r.debugMask->level);
      } else {
        out << ": GetDebugMask returned " << StatusName(r.debugMask->status);
      }
    }
    out << "\n";
  }
}

void WriteAfterEntryCalls(const RunResult& r, std::ostream& out) {
  if (r.afterEntryCalls.empty()) {
    return;
  }
  out << "\nCalls after the entry: " << r.afterEntryCalls.size() << "\n";
  for (size_t i = 0; i < r.afterEntryCalls.size(); ++i) {
    out << "  " << i << "  " << CallText(r.afterEntryCalls[i]) << ": ";
    // Outcomes pair with calls by index and stop where the run stopped: with three calls and one
    // outcome, rows 1 and 2 say "not reached". The test must come before the outcome is indexed.
    if (i >= r.afterEntry.size()) {
      out << "not reached (the run stopped)\n";
      continue;
    }
    const AfterEntryOutcome& o = r.afterEntry[i];
    // The lookup of the protocol failed, so there is no call status and the lookup's own status
    // explains why.
    if (!o.made) {
      out << "not made, " << LookupService(r.afterEntryCalls[i].lookup) << " returned " << StatusName(o.lookupStatus)
          << "\n";
      continue;
    }
    out << StatusName(o.status);
    for (uint64_t cell : o.outCells) {
      // A cell that still holds the fill value counts as not written; a call that stored that same
      // value would look the same.
      out << ", out " << HexAddress(cell) << (cell == contract::scenario::kOutCellFill ? " (not written)" : "");
    }
    out << "\n";
  }
}

void WriteAssertionReports(const RunResult& r, std::ostream& out) {
  auto reports = r.AssertionReports();
  out << "\nAssertion reports: " << reports.size() << "\n";
  for (const auto& line : reports) {
    out << "  " << Printable(line) << "\n";
  }
}

void WritePoolLeaks(const RunResult& r, std::ostream& out) {
  out << "\nPool buffers not freed: " << r.poolLeaks.size() << "\n";
  for (const auto& b : r.poolLeaks) {
    out << "  " << HexAddress(b.address) << ", " << b.size << " bytes from " << b.owner << " (called from "
        << HexAddress(b.caller) << ")\n";
  }
}

void WriteBreakpoints(const RunResult& r, bool timed, std::ostream& out) {
  out << "\nBreakpoints: " << r.breakpoints.size() << "\n";
  for (const auto& b : r.breakpoints) {
    out << "  int3 at " << HexAddress(b.address);
    if (!b.frames.empty()) {
      out << " (" << DescribeFrames(b.frames) << ")";
    }
    if (timed) {
      out << ", " << Microseconds(b.picoseconds) << " us";
    }
    out << "\n";
  }
}

void WriteFirmwareNotes(const RunResult& r, std::ostream& out) {
  if (r.notes.empty()) {
    return;
  }
  out << "\nFirmware notes: " << r.notes.size() << "\n";
  for (const auto& n : r.notes) {
    out << "  " << n.text << " (called from " << HexAddress(n.caller) << ")\n";
  }
}

void WriteTplChange(const RunResult& r, std::ostream& out) {
  if (r.exitTpl != r.entryTpl) {
    out << "\nTPL at exit " << r.exitTpl << ", entry TPL " << r.entryTpl << "\n";
  }
}

// One line per driver file the dispatcher found: what it is, when it
// started and what its entry returned, or why it never started.
namespace {

// `text` with the name of each GUID the catalogue knows after it:
// "PUSH E03E0D46-... AND END" -> "PUSH E03E0D46-... (Config Database) AND END".
std::string NameGuids(const std::string& text) {
  // Walks the text once, copying characters one by one except where a known GUID starts; that is
  // copied whole with its name after it. Text without known GUIDs comes back unchanged.
  std::string named;
  size_t i = 0;
  while (i < text.size()) {
    // A GUID is 36 characters bare and 38 in braces; the parser gets the 36 inside either way.
    const size_t open = i < text.size() && text[i] == '{' ? 1 : 0;
    const size_t length = 36 + 2 * open;
    // The length is checked first, so the closing brace is read only when it lies within the text.
    if (i + length <= text.size() && (open == 0 || text[i + length - 1] == '}')) {
      std::optional<Guid> guid = Guid::Parse(text.substr(i + open, 36));
      // A GUID must open the text or follow a space, so a run of hex digits inside a longer word
      // is not taken for one. It also stops a braced GUID with no known name from being tried
      // again from the character after its brace.
      if (guid && (i == 0 || text[i - 1] == ' ') && !ProtocolName(*guid).empty()) {
        named += text.substr(i, length) + " (" + std::string(ProtocolName(*guid)) + ")";
        i += length;
        // Skips the step below, since the index already stands after the GUID.
        continue;
      }
    }
    named += text[i++];
  }
  return named;
}

}  // namespace

void WriteInjectedFailures(const RunResult& r, std::ostream& out) {
  // Fired failures are worked out here from the recorded calls, while the unfired ones come ready
  // in the result. Either list can be empty, and its heading is then left out.
  const std::vector<FiredFailure> fired = FiredFailures(r.calls);
  if (!fired.empty()) {
    out << "\nInjected failures that fired: " << fired.size() << "\n";
    for (const auto& f : fired) {
      out << "  " << f.service << " call " << f.call << " returned " << StatusName(f.status) << " to "
          << HexAddress(f.caller) << "\n";
    }
  }
  if (!r.unfiredFailures.empty()) {
    out << "\nInjected failures that never fired: " << r.unfiredFailures.size() << "\n";
    for (const auto& f : r.unfiredFailures) {
      out << "  " << f.service << " call " << f.call << " (" << StatusName(f.status) << ")\n";
    }
  }
}

void WriteDispatch(const RunResult& r, std::ostream& out) {
  if (r.dispatch.empty()) {
    return;
  }
  out << "\nDispatch: " << r.dispatch.size() << " driver file(s), " << r.dispatchPasses << " pass(es)\n";
  for (const auto& d : r.dispatch) {
    out << "  " << d.uiName << " " << d.name.ToString() << "\n    depex " << NameGuids(d.depex) << "\n";
    if (d.started) {
      // A driver can have started without a status on record, which prints as "returned nothing".
      out << "    started in pass " << d.pass << " at " << HexAddress(d.base) << ", returned "
          << (d.status ? StatusName(*d.status) + " (" + HexAddress(*d.status) + ")" : std::string("nothing")) << "\n";
      continue;
    }
    out << "    not dispatched: " << d.notDispatched;
    // The detail can hold GUIDs within other words, so it is run through NameGuids like the depex.
    if (!d.detail.empty()) out << " " << NameGuids(d.detail);
    if (!d.waitingFor.empty()) {
      out << " for";
      // A GUID alone in its text starts at index 0, so NameGuids can add its name without a space
      // before it.
      for (const auto& g : d.waitingFor) out << " " << NameGuids(g.ToString());
    }
    out << "\n";
  }
}

}  // namespace qv::emu
