#include <Sweep/Sweep.h>

#include <Firmware/ServiceName.h>
#include <Firmware/Status.h>
#include <Machine/Machine.h>
#include <Sweep/FailureStatuses.h>

#include <algorithm>
#include <map>
#include <regex>

namespace qv::emu::sweep {

namespace {

constexpr uint16_t kSignalPort = board::kSignalPortByte;
constexpr uint64_t kSignalValue = board::kAssertionSignal;

bool IsError(uint64_t status) { return (status & kErrorBit) != 0; }

// TEXT with CR and LF written as \r and \n, and a backslash before each
// character that is one of SPECIAL.
std::string Escaped(const std::string& text, std::string_view special) {
  std::string out;
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      if (special.find(c) != std::string_view::npos) {
        out += '\\';
      }
      out += c;
    }
  }
  return out;
}

std::string RegexLiteral(const std::string& text) { return Escaped(text, "\\^$.|?*+()[]{}/"); }

std::string PiecePattern(const SerialPiece& piece) {
  switch (piece.kind) {
    case SerialPiece::Kind::Message: return RegexLiteral(piece.text);
    case SerialPiece::Kind::StatusLine: return RegexLiteral("\r\nASSERT_EFI_ERROR (Status = " + piece.text + ")\r\n");
    // The file name may hold anything but a line end, so a report cannot match across two lines.
    case SerialPiece::Kind::Report:
      // The file and line are the build's; the rest is fixed.
      return RegexLiteral("ASSERT [Quorvalin] ") + "[^\\r\\n]+\\([0-9]+\\): " + RegexLiteral(piece.text + "\r\n");
  }
  return {};
}

// Text written before the serial console is initialised reaches the line
// only when earlier firmware left the UARTs decoded and running, which the
// rules cannot know: that part may be present or absent, but nothing else.
std::string SerialPattern(const std::vector<SerialPiece>& pieces) {
  std::string before, after;
  for (const auto& piece : pieces) {
    (piece.beforeConsole ? before : after) += PiecePattern(piece);
  }
  // With early text A and later text B the pattern is (?:A)?B, which accepts AB or B but not a
  // part of A. Early pieces go first whatever their place in the list.
  return before.empty() ? after : "(?:" + before + ")?" + after;
}

std::string DescribePieces(const std::vector<SerialPiece>& pieces) {
  std::string text;
  for (const auto& piece : pieces) {
    text += text.empty() ? "" : ", ";
    switch (piece.kind) {
      case SerialPiece::Kind::Message: text += "\"" + piece.text + "\""; break;
      case SerialPiece::Kind::StatusLine: text += "status line (" + piece.text + ")"; break;
      case SerialPiece::Kind::Report: text += "report \"" + piece.text + "\""; break;
    }
    if (piece.beforeConsole) {
      text += " (before the console, optional)";
    }
  }
  return text.empty() ? "nothing" : text;
}

std::string Printable(const std::string& text) { return "\"" + Escaped(text, {}) + "\""; }

// Must accept equal lists too, because CheckRun builds its message before testing. For expected
// {A, B} and actual {A} the scan stops at index 1 and gives "call 2: expected B, got (none) (2
// calls expected, 1 made)".
std::string FirstDifference(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  auto at = [](const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : std::string("(none)"); };
  return "call " + std::to_string(i + 1) + ": expected " + at(expected, i) + ", got " + at(actual, i) + " (" +
         std::to_string(expected.size()) + " calls expected, " + std::to_string(actual.size()) + " made)";
}

bool HasDebugMask(const RunResult& r) {
  return std::any_of(r.imageHandleProtocols.begin(), r.imageHandleProtocols.end(),
                     [](const ProtocolEntry& p) { return p.guid == guids::kDebugMaskProtocol; });
}

// When installing or removing the protocol is itself made to fail, its presence need not follow
// from the entry status: a failed uninstall leaves it installed even if the entry returns an
// error.
bool TouchesDebugMaskItself(const std::vector<Injection>& injections) {
  return std::any_of(injections.begin(), injections.end(), [](const Injection& i) {
    constexpr ServiceName kInstall = "InstallMultipleProtocolInterfaces";
    constexpr ServiceName kUninstall = "UninstallMultipleProtocolInterfaces";
    return i.service == kInstall.name || i.service == kUninstall.name;
  });
}

std::string Cells(const std::vector<uint64_t>& cells) {
  std::string text;
  for (uint64_t c : cells) text += (text.empty() ? "" : " ") + HexAddress(c);
  return "[" + text + "]";
}

// GetDebugMask after the entry, and each after-entry call, against the
// rules; what they leave open is not compared.
template <typename Check>
void CheckAfterEntry(const Prediction& expected, const RunResult& result, Check& check) {
  auto level = [](const std::optional<uint64_t>& l) { return l ? HexAddress(*l) : std::string("no call"); };
  std::optional<uint64_t> reported;
  if (result.debugMask && result.debugMask->status == kEfiSuccess) reported = result.debugMask->level;
  check(reported == expected.debugMaskLevel && result.debugMask.has_value() == expected.debugMaskLevel.has_value(),
        "GetDebugMask after the entry: expected " + level(expected.debugMaskLevel) + ", got " +
            (result.debugMask ? StatusName(result.debugMask->status) + " " + HexAddress(result.debugMask->level)
                              : std::string("no call")));
  if (!check(result.afterEntry.size() == expected.afterEntry.size(),
             "after-entry calls: expected " + std::to_string(expected.afterEntry.size()) + " outcomes, got " +
                 std::to_string(result.afterEntry.size()))) {
    return;
  }
  for (size_t i = 0; i < expected.afterEntry.size(); ++i) {
    const PredictedCall& e = expected.afterEntry[i];
    const AfterEntryOutcome& o = result.afterEntry[i];
    const std::string name = "after-entry call " + std::to_string(i) + ": ";
    check(o.lookupStatus == e.lookupStatus && o.made == e.made,
          name + "expected the lookup's " + StatusName(e.lookupStatus) + (e.made ? " and the call" : ", no call") +
              ", got " + StatusName(o.lookupStatus) + (o.made ? " and the call" : ", no call"));
    if (!e.made || !o.made) continue;
    if (e.status) {
      check(o.status == *e.status, name + "expected " + StatusName(*e.status) + ", got " + StatusName(o.status));
    }
    if (e.outCells) {
      check(o.outCells == *e.outCells, name + "out-cells: expected " + Cells(*e.outCells) + ", got " + Cells(o.outCells));
    }
  }
}

}  // namespace

// The result runs parallel to result.calls, which CheckRun relies on when it uses one index for
// both. Calls FreePool, AllocatePool, FreePool become FreePool#1, AllocatePool#1, FreePool#2.
std::vector<CallSite> CallSites(const RunResult& result) {
  std::map<std::string, uint64_t> counts;
  std::vector<CallSite> sites;
  for (const auto& c : result.calls) {
    sites.push_back(CallSite{c.service, ++counts[c.service]});
  }
  return sites;
}

std::string Label(const CallSite& site) { return site.service + "#" + std::to_string(site.call); }

size_t SweepReport::Failures() const {
  return static_cast<size_t>(std::count_if(runs.begin(), runs.end(), [](const SweepRun& r) { return !r.Passed(); }));
}

std::vector<std::string> CheckRun(const Prediction& expected, const std::vector<Injection>& injections,
                                  const RunResult& result, unsigned& checks) {
  std::vector<std::string> failed;
  auto check = [&](bool ok, const std::string& what) {
    ++checks;
    if (!ok) failed.push_back(what);
    return ok;
  };
  if (!check(result.stop == StopKind::Returned && result.status.has_value(),
             "the image did not return: " + result.stopMessage)) {
    return failed;
  }

  auto sites = CallSites(result);
  for (const auto& i : injections) {
    CallSite site{i.service, i.call};
    bool hit = false;
    for (size_t k = 0; k < sites.size(); ++k) {
      hit = hit || (sites[k] == site && result.calls[k].injected);
    }
    check(hit, "the injected failure of " + Label(site) + " never happened");
  }
  std::vector<std::string> services;
  for (const auto& c : result.calls) services.push_back(c.service);
  check(services == expected.calls, "firmware calls differ: " + FirstDifference(expected.calls, services));

  uint64_t status = *result.status;
  check(status == expected.status,
        "entry status: expected " + StatusName(expected.status) + ", got " + StatusName(status));

  bool installed = HasDebugMask(result);
  auto state = [](bool on) { return std::string(on ? "installed" : "not installed"); };
  check(installed == expected.debugMaskInstalled,
        "Debug Mask protocol: expected " + state(expected.debugMaskInstalled) + ", " + state(installed));
  if (!TouchesDebugMaskItself(injections)) {
    check(installed == !IsError(status),
          "Debug Mask protocol " + state(installed) + " after entry status " + StatusName(status));
  }

  std::vector<std::string> kept;
  std::string leaks;
  for (const auto& b : result.poolLeaks) {
    kept.push_back(b.owner);
    leaks += " " + HexAddress(b.address) + "+" + std::to_string(b.size) + " from " + b.owner;
  }
  std::vector<std::string> keptExpected = expected.keptBuffers;
  std::sort(kept.begin(), kept.end());
  std::sort(keptExpected.begin(), keptExpected.end());
  check(kept == keptExpected, "pool buffers left: expected " + std::to_string(keptExpected.size()) + ", got " +
                                  std::to_string(kept.size()) + ":" + (leaks.empty() ? " none" : leaks));

  bool checksums = std::all_of(result.tables.begin(), result.tables.end(), [](const auto& t) { return t.checksumOk; });
  check(result.tables.size() == expected.tables && checksums,
        "tables: expected " + std::to_string(expected.tables) + " with right checksums, got " +
            std::to_string(result.tables.size()) + (checksums ? "" : " (a checksum is wrong)"));

  std::regex pattern(SerialPattern(expected.serial));
  for (unsigned u = 0; u < 2; ++u) {
    check(std::regex_match(result.uartText[u], pattern), std::string("UART ") + kUartNames[u] + " text: expected " +
                                                             DescribePieces(expected.serial) + ", got " +
                                                             Printable(result.uartText[u]));
  }
  check(result.uartText[0] == result.uartText[1], "the two UARTs carry different text");

  bool signalsRight = std::all_of(result.signals.begin(), result.signals.end(), [](const Signal& s) {
    return s.port == kSignalPort && s.width == 1 && s.value == kSignalValue;
  });
  check(result.signals.size() == expected.assertions && signalsRight,
        "signals: expected " + std::to_string(expected.assertions) + " of 0xD2 to port 0xCB0, got " +
            std::to_string(result.signals.size()) + (signalsRight ? "" : " (some of another kind)"));
  check(result.breakpoints.size() == expected.assertions, "breakpoints: expected " +
                                                              std::to_string(expected.assertions) + ", got " +
                                                              std::to_string(result.breakpoints.size()));
  check(result.exitTpl == result.entryTpl,
        "TPL on return " + std::to_string(result.exitTpl) + ", entry TPL " + std::to_string(result.entryTpl));
  CheckAfterEntry(expected, result, check);
  check(result.notes.empty(), "firmware objected: " + (result.notes.empty() ? "" : result.notes.front().text));
  return failed;
}

SweepReport RunSweep(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath,
                     const std::function<void(const SweepRun&)>& onRun, const GuardOptions& guards) {
  // Predict learns only of the injections made here, so failures from the scenario would leave its
  // prediction out of step with the run.
  if (!scenario.firmware.failures.empty()) {
    throw InputError("sweep: the scenario injects failures of its own ([[fail]]); the sweep makes its own");
  }
  const BoardFacts facts = FactsOf(scenario);
  SweepReport report;
  // The returned reference points into report.runs, and the next run may reallocate that vector.
  // Callers therefore copy out the call sites at once.
  auto run = [&](std::vector<Injection> injections) -> const SweepRun& {
    // A fresh copy per run keeps one run's failures out of the next.
    Scenario s = scenario;
    for (const auto& i : injections) {
      s.firmware.failures.push_back(ServiceFailure{i.service, i.call, i.status});
    }
    SweepRun r;
    r.expected = Predict(facts, injections);
    MachineOptions options;
    options.guards = guards;
    r.result = RunMachine(s, image, imagePath, options);
    r.failures = CheckRun(r.expected, injections, r.result, r.checks);
    r.injections = std::move(injections);
    report.runs.push_back(std::move(r));
    if (onRun) onRun(report.runs.back());
    return report.runs.back();
  };

  const std::vector<CallSite> recorded = CallSites(run({}).result);
  for (const auto& site : recorded) {
    const FailureStatuses& statuses = FailureStatusesOf(site.service);
    if (statuses.statuses.empty()) {
      report.notInjectable.push_back(NotInjectable{site, statuses.why});
      continue;
    }
    for (uint64_t status : statuses.statuses) {
      Injection first{site.service, site.call, status};
      std::vector<CallSite> seen = CallSites(run({first}).result);
      // Calls only this failure brings about (the tear-down) fail on top of it.
      for (const auto& later : seen) {
        // A site already in the recording gets its own runs from the outer loop. If the recording
        // has FreePool#1 and this run also reaches FreePool#2, only FreePool#2 is failed here.
        if (std::find(recorded.begin(), recorded.end(), later) != recorded.end()) {
          continue;
        }
        // A service with no failure statuses adds no run here. New calls seen in these
        // double-failure runs are not followed, so a run has at most two injections.
        for (uint64_t second : FailureStatusesOf(later.service).statuses) {
          run({first, Injection{later.service, later.call, second}});
        }
      }
    }
  }
  return report;
}

ResourceFigures Figures(const SweepReport& report) {
  ResourceFigures f;
  for (size_t i = 0; i < report.runs.size(); ++i) {
    const RunResult& r = report.runs[i].result;
    // Strictly greater, so on a tie the earliest run keeps its index. The pool peaks below are
    // taken separately and may come from different runs.
    if (r.maxStackBytes > f.maxStackBytes) {
      f.maxStackBytes = r.maxStackBytes;
      f.maxStackRun = i;
    }
    f.maxPoolPeakBytes = std::max(f.maxPoolPeakBytes, r.pool.peakBytes);
    f.maxPoolPeakBuffers = std::max(f.maxPoolPeakBuffers, r.pool.peakBuffers);
  }
  // The recording run is at index 0; an empty report has none to read.
  if (!report.runs.empty()) {
    f.baselineStackBytes = report.runs[0].result.maxStackBytes;
    f.baselinePool = report.runs[0].result.pool;
  }
  return f;
}

}  // namespace qv::emu::sweep
