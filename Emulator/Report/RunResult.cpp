/*
 * Derives from one run's recorded data the lists and sentences that reports print. The list
 * functions pick assertion lines out of the first UART's text and match scenario failures against
 * the recorded service calls. The describing functions build a single line from left to right and
 * add a clause only when the field behind it is set; DescribeHang and DescribeMemoryFault both
 * leave source places to DescribeFrames. They only read their arguments, so they can be called in
 * any order.
 */
#include <Report/RunResult.h>

#include <cstdio>
#include <map>

namespace qv::emu {

std::vector<std::string> RunResult::AssertionReports() const {
  std::vector<std::string> reports;
  const std::string& text = uartText[0];
  // The search resumes one character after the last hit, not after its line, so a second marker on
  // the same line gives a report of its own that overlaps the first.
  for (size_t at = text.find("ASSERT ["); at != std::string::npos; at = text.find("ASSERT [", at + 1)) {
    size_t end = text.find_first_of("\r\n", at);
    // A report cut off by the end of the text has no line end, and the rest of the text is taken.
    reports.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return reports;
}

std::vector<FiredFailure> FiredFailures(const std::vector<ServiceCallRecord>& calls) {
  std::vector<FiredFailure> fired;
  std::map<std::string, uint64_t> made;
  for (const auto& c : calls) {
    // Counted before the test, so calls that were not injected take a number too: for services A,
    // B, A with the last one injected, the report says call 2 of A.
    const uint64_t call = ++made[c.service];
    if (c.injected) {
      fired.push_back(FiredFailure{c.service, call, c.status, c.caller});
    }
  }
  return fired;
}

std::vector<ServiceFailure> UnfiredFailures(const std::vector<ServiceFailure>& failures,
                                            const std::vector<ServiceCallRecord>& calls) {
  std::vector<ServiceFailure> unfired;
  for (const auto& f : failures) {
    uint64_t made = 0;
    for (const auto& c : calls) {
      made += c.service == f.service ? 1 : 0;
    }
    // Call numbers start at 1, so a failure set for call 3 is unfired after two calls of its
    // service (2 < 3) and counts as reached after three.
    if (made < f.call) {
      unfired.push_back(f);
    }
  }
  return unfired;
}

std::string PciLocationText(const PciAddress& location) {
  return std::to_string(location.bus) + ":" + std::to_string(location.device) + "." + std::to_string(location.function);
}

const char* StopName(StopKind kind) {
  switch (kind) {
    case StopKind::Returned: return "returned";
    case StopKind::Fault: return "fault";
    case StopKind::Hang: return "hang";
    case StopKind::NotStarted: return "not-started";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

std::string DescribeFrames(const std::vector<CodeFrame>& frames) {
  std::string text;
  for (size_t i = 0; i < frames.size(); ++i) {
    const CodeFrame& frame = frames[i];
    // The last frame is the function that really holds the code, the ones before it were inlined.
    // Three frames read "A, inlined in B, in C", two read "A, in B", and one has no separator.
    text += i == 0 ? "" : i + 1 == frames.size() ? ", in " : ", inlined in ";
    text += frame.function;
    if (!frame.file.empty()) {
      text += " " + frame.file + ":" + std::to_string(frame.line);
    }
  }
  return text;
}

std::string DescribeHang(const HangPlace& h) {
  std::string text = h.message;
  if (h.imageOffset) {
    text += "; image +" + HexAddress(*h.imageOffset);
    if (!h.frames.empty()) {
      text += ", in " + DescribeFrames(h.frames);
    }
  }
  if (h.port) {
    char port[16];
    std::snprintf(port, sizeof port, "0x%X", *h.port);
    text += std::string("; polling port ") + port + (h.portName.empty() ? "" : " (" + h.portName + ")") + ": " +
            std::to_string(h.reads) + " of the last " + std::to_string(h.of) + " accesses read it";
    // An interval needs two reads, so a single one gets no "one every" clause.
    if (h.reads > 1) {
      char every[48];
      // Picoseconds over 1e6 are microseconds: 1500000 prints as 1.500.
      std::snprintf(every, sizeof every, ", one every %.3f us", static_cast<double>(h.everyPicoseconds) / 1e6);
      text += every;
    }
    if (h.sameValue) {
      char value[24];
      std::snprintf(value, sizeof value, ", each 0x%02llX", static_cast<unsigned long long>(*h.sameValue));
      text += value;
    }
  }
  return text;
}

std::string DescribeMemoryFault(const MemoryFault& f) {
  std::string text = f.kind + ": ";
  // For these kinds, a "free" access means damage found at the free, not a bad free, and both the
  // opening and the caller clause are worded differently.
  const bool slack = f.kind == "heap-overflow" || f.kind == "heap-underflow";
  if (f.access == "free" && slack) {  // the pool found the buffer's slack written when it was freed
    text += "slack written at " + HexAddress(f.address) + ", found when the buffer was freed";
  } else if (f.access == "free") {
    text += f.service + " of " + HexAddress(f.address);
  } else if (f.access == "return") {
    text += "slack written at " + HexAddress(f.address) + ", found when the entry returned";
  } else {
    text += f.access;
    if (f.width != 0) {  // QEMU's page faults do not say
      text += " of " + std::to_string(f.width) + " byte" + (f.width == 1 ? "" : "s");
    }
    text += " at " + HexAddress(f.address);
  }
  if (!f.table.empty()) {
    text += " (" + f.table + ", which drivers must not write)";
  }
  if (f.buffer) {
    text += " (offset " + std::to_string(f.bufferOffset) + " in the " + std::to_string(f.buffer->size) +
            (f.buffer->owner == "AllocatePages" ? "-byte page buffer at " : "-byte buffer at ") +
            HexAddress(f.buffer->address) + " " + f.buffer->owner + " made for " +
            HexAddress(f.buffer->caller) + ")";
  }
  // Slack found at the entry's return has no instruction to blame, so the text ends before the rip
  // and image clauses.
  if (f.access == "return") {
    return text;
  }
  // Without a service, rip is the faulting instruction; with one it is the return address of the
  // call. A bad free has named its service above, so only the caller follows, while a slack report
  // names it here.
  text += f.service.empty()    ? " at instruction " + HexAddress(f.rip)
          : f.access == "free" ? (slack ? ", at the " + f.service : std::string()) + std::string(" called from ") + HexAddress(f.rip)
                               : " in " + f.service + " called from " + HexAddress(f.rip);
  if (f.imageOffset) {
    text += " (image +" + HexAddress(*f.imageOffset);
    // The frames already begin with the innermost function and its line, so the single function
    // and file fields are used only when there are no frames.
    if (!f.frames.empty()) {
      text += ", " + DescribeFrames(f.frames);
    } else {
      if (!f.function.empty()) {
        text += ", " + f.function;
      }
      if (!f.file.empty()) {
        text += " " + f.file + ":" + std::to_string(f.line);
      }
    }
    text += ")";
  }
  return text;
}

}  // namespace qv::emu
