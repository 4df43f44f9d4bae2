// The run's pictures read back by other readers: each UART's line in the
// VCD decoded by sigrok-cli's UART decoder, the timeline checked against
// the run's own call log and console text.
#include <Machine/Machine.h>

#include <Firmware/Status.h>
#include <Report/Report.h>
#include <Timeline/Timeline.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace qv::emu {
namespace {

const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;

const std::vector<uint8_t>& Image() {
  static const auto image = ReadInputFile(kBuild / "Quorvalin.efi", InputKind::kImage);
  return image;
}

Scenario FromText(const std::string& text) {
  return ParseScenario(text, "case.toml", kBuild, ScenarioContext{kBuild, kSource});
}

// The sample board with its messages on (CMOS print level).
const char* const kSample =
    "volumes = [\"${build}/Boards/sample.fv\"]\n"
    "[board]\ncmos_print_level = 0x80000042\n";
// InstallAcpiTable fails as well: the installer asserts, so a report ending
// in CR LF goes to both UARTs, 0xD2 to port 0xCB0 and a breakpoint follows.
const char* const kAsserting =
    "volumes = [\"${build}/Boards/sample.fv\"]\n"
    "[[fail]]\nservice = \"InstallAcpiTable\"\nstatus = \"EFI_ACCESS_DENIED\"\n"
    "[board]\ncmos_print_level = 0x80000042\n";

struct Traced {
  RunResult run;
  FunctionTrace functions;
};

Traced BootTraced(const std::string& text) {
  static const SymbolTable symbols =
      LoadSymbolsFor((kBuild / "Quorvalin.debug.efi").string(), Image(), "Quorvalin.efi");
  FunctionTracer tracer(symbols);
  MachineOptions options;
  options.watcher = &tracer;
  Traced t{RunMachine(FromText(text), Image(), "Quorvalin.efi", options), {}};
  EXPECT_EQ(t.run.stop, StopKind::Returned) << t.run.stopMessage;
  tracer.Finish(t.run.emulatedPicoseconds, true);
  t.functions = FunctionTrace{tracer.Spans(), tracer.ConsoleWrites()};
  return t;
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return out;
  }
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    out.append(buffer.data(), n);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// The decoder's options for the frame the driver left programmed: the same
// divisor and LCR for every byte of the line, which the test also checks.
std::string DecoderOptions(const std::vector<UartFrame>& frames) {
  EXPECT_FALSE(frames.empty());
  for (const auto& f : frames) {
    EXPECT_EQ(f.lineControl, frames[0].lineControl);
    EXPECT_EQ(f.divisor, frames[0].divisor);
  }
  const uint8_t lcr = frames[0].lineControl;
  const char* parity = !(lcr & 0x08)  ? "none"
                       : (lcr & 0x20) ? ((lcr & 0x10) ? "zero" : "one")
                                      : ((lcr & 0x10) ? "even" : "odd");
  const unsigned dataBits = 5 + (lcr & 3);
  const char* stop = !(lcr & 0x04) ? "1.0" : dataBits == 5 ? "1.5" : "2.0";
  return ":baudrate=" + std::to_string(115200 / frames[0].divisor) + ":data_bits=" + std::to_string(dataBits) +
         ":parity=" + parity + ":stop_bits=" + stop;
}

// Value changes by signal name, from a VCD of one-bit wires; the wires of a
// bus ("port_CB0 [3]") are read back as one value.
std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> ReadVcd(const std::string& text) {
  std::map<std::string, std::pair<std::string, unsigned>> wires;  // code -> name, bit
  std::map<std::string, uint64_t> value;
  std::set<std::string> changed;
  std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> changes;
  std::istringstream in(text);
  std::string line;
  uint64_t time = 0;
  bool initial = false;  // $dumpvars: the values at time 0, not changes
  auto flush = [&] {
    for (const auto& name : changed) changes[name].push_back({time, value[name]});
    changed.clear();
  };
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w;
    words >> w;
    if (w == "$dumpvars" || (initial && w == "$end")) {
      initial = !initial;
    } else if (w == "$var") {
      std::string type, width, code, name, select;
      words >> type >> width >> code >> name >> select;
      wires[code] = {name, select.starts_with("[") ? std::stoul(select.substr(1)) : 0};
    } else if (!w.empty() && w[0] == '#') {
      flush();
      time = std::stoull(w.substr(1));
    } else if (!w.empty() && (w[0] == '0' || w[0] == '1')) {
      const auto& [name, bit] = wires.at(w.substr(1));
      value[name] = (value[name] & ~(uint64_t{1} << bit)) | (uint64_t(w[0] == '1') << bit);
      if (!initial) changed.insert(name);
    }
  }
  flush();
  return changes;
}

std::string RunName(const ::testing::TestParamInfo<const char*>& info) {
  return info.index == 0 ? "SampleBoard" : "InjectedAssertion";
}

class Waveform : public ::testing::TestWithParam<const char*> {};

TEST_P(Waveform, SigrokDecodesEachUartLineToItsText) {
  const RunResult r = RunMachine(FromText(GetParam()), Image(), "Quorvalin.efi");
  ASSERT_EQ(r.stop, StopKind::Returned) << r.stopMessage;
  std::ostringstream vcd;
  WriteVcd(r, vcd);
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("qv-waveform-" + std::to_string(getpid()) + ".vcd");
  std::ofstream(file) << vcd.str();
  for (unsigned i = 0; i < kUartNames.size(); ++i) {
    SCOPED_TRACE(kUartNames[i]);
    ASSERT_FALSE(r.uartText[i].empty());
    const std::string options = DecoderOptions(r.uartFrames[i]);
    EXPECT_EQ(options, ":baudrate=115200:data_bits=8:parity=none:stop_bits=1.0") << "the console's 115200 8N1";
    // One sample a nanosecond: about 8680 to a bit.
    const std::string decoded = Output("sigrok-cli -I vcd:downsample=1000 -i " + file.string() + " -P uart:tx=uart_" +
                                       kUartNames[i] + "_tx" + options + " -B uart=tx");
    EXPECT_EQ(decoded, r.uartText[i]);
  }
  std::filesystem::remove(file);

  // The signal ports and breakpoints change where the run recorded them.
  auto changes = ReadVcd(vcd.str());
  std::vector<std::pair<uint64_t, uint64_t>> signals, hits;
  for (const auto& s : r.signals) {
    ASSERT_EQ(s.port, 0xCB0);
    signals.push_back({s.picoseconds, s.value});
  }
  for (size_t i = 0; i < r.breakpoints.size(); ++i) {
    hits.push_back({r.breakpoints[i].picoseconds, i % 2 == 0 ? 1 : 0});
  }
  EXPECT_EQ(changes["port_CB0"], signals);
  EXPECT_EQ(changes["breakpoint"], hits) << "one edge a hit";
}

INSTANTIATE_TEST_SUITE_P(Runs, Waveform, ::testing::Values(kSample, kAsserting), RunName);

TEST(Waveform, AssertingRunHasOneCrLfReportSignalAndBreakpoint) {
  const RunResult r = RunMachine(FromText(kAsserting), Image(), "Quorvalin.efi");
  ASSERT_EQ(r.AssertionReports().size(), 1u);
  EXPECT_THAT(r.uartText[0], ::testing::HasSubstr("\r\n"));
  EXPECT_EQ(r.signals.size(), 1u);
  EXPECT_EQ(r.breakpoints.size(), 1u);
}

struct Event {
  std::string phase, name, category;
  double ts = 0, dur = 0;
  nlohmann::json args;
};

std::vector<Event> ThreadEvents(const nlohmann::json& timeline, int thread) {
  std::vector<Event> events;
  for (const auto& e : timeline.at("traceEvents")) {
    if (e.at("ph") != "M" && e.at("tid") == thread) {
      events.push_back(Event{e.at("ph"), e.at("name"), e.at("cat"), e.at("ts"), e.value("dur", 0.0),
                             e.value("args", nlohmann::json::object())});
    }
  }
  return events;
}

class Timeline : public ::testing::TestWithParam<const char*> {};

TEST_P(Timeline, AgreesWithTheRunsCallsAndMessages) {
  const Traced t = BootTraced(GetParam());
  const RunResult& r = t.run;
  // Written and read back as a viewer would.
  const auto timeline = nlohmann::json::parse(TimelineJson(r, &t.functions).dump());
  const auto events = ThreadEvents(timeline, kTimelineCpuThread);

  std::vector<const Event*> calls, messages, asserts, spans;
  for (const auto& e : events) {
    if (e.category == "firmware") calls.push_back(&e);
    if (e.category == "debug" || e.category == "assert") messages.push_back(&e);
    if (e.category == "assert") asserts.push_back(&e);
    if (e.phase == "X") spans.push_back(&e);
  }
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Event* a, const Event* b) { return a->ts != b->ts ? a->ts < b->ts : a->dur > b->dur; });
  ASSERT_EQ(calls.size(), r.calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i]->name, r.calls[i].service) << i;
    EXPECT_EQ(calls[i]->args.at("status"), StatusName(r.calls[i].status)) << i;
    EXPECT_DOUBLE_EQ(calls[i]->ts, r.calls[i].picoseconds / 1e6) << i;
    if (i > 0) {
      EXPECT_GE(calls[i]->ts, calls[i - 1]->ts) << "calls in order, " << i;
    }
  }

  std::string text;
  for (size_t i = 0; i < messages.size(); ++i) {
    text += messages[i]->args.at("text").get<std::string>();
    if (i > 0) {
      EXPECT_GE(messages[i]->ts, messages[i - 1]->ts) << i;
    }
  }
  EXPECT_EQ(text, r.uartText[0]) << "the messages are the console's text, in order";
  EXPECT_EQ(asserts.size(), r.AssertionReports().size());

  // Spans nest: each lies inside every span still open when it starts.
  std::vector<double> open;
  constexpr double kSlack = 1e-6;  // one picosecond, for the microsecond floats
  for (size_t i = 0; i < spans.size(); ++i) {
    const double start = spans[i]->ts, end = spans[i]->ts + spans[i]->dur;
    while (!open.empty() && open.back() <= start + kSlack && open.back() < end) open.pop_back();
    if (!open.empty()) {
      EXPECT_LE(end, open.back() + kSlack) << spans[i]->name << " crosses its parent";
    }
    open.push_back(end);
  }

  // The entry holds every call, and the start-up steps run in order before the installer.
  ASSERT_FALSE(spans.empty());
  EXPECT_EQ(spans[0]->name, "DriverImageEntry");
  EXPECT_LE(spans[0]->ts, calls.front()->ts);
  EXPECT_GE(spans[0]->ts + spans[0]->dur + kSlack, calls.back()->ts);
  std::vector<std::string> steps;
  for (const auto* s : spans) {
    for (const char* step : {"RunLibraryStartup", "PrintLevelConstructor", "SerialPortInitialize",
                             "CaptureBootServices", "CaptureRuntimeServices", "InstallBoardAcpiTables"}) {
      if (s->name == step) steps.push_back(step);
    }
  }
  EXPECT_THAT(steps, ::testing::ElementsAre("RunLibraryStartup", "PrintLevelConstructor", "SerialPortInitialize",
                                            "CaptureBootServices", "CaptureRuntimeServices", "InstallBoardAcpiTables"));

  // UART bursts cover exactly the bytes sent, back to back within each burst.
  for (unsigned i = 0; i < kUartNames.size(); ++i) {
    std::string sent;
    double previousEnd = 0;
    for (const auto& b : ThreadEvents(timeline, kTimelineFirstUartThread + static_cast<int>(i))) {
      EXPECT_GT(b.ts, previousEnd) << "bursts are separated by idle line";
      previousEnd = b.ts + b.dur;
      sent += b.args.at("text").get<std::string>();
    }
    EXPECT_EQ(sent, r.uartText[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Timeline, ::testing::Values(kSample, kAsserting), RunName);

// Without a debug file the console text is cut at its assertion reports.
TEST(Timeline, WithoutFunctionsMessagesAreCutAtAssertionReports) {
  RunResult r;
  r.uartText[0] = "abcASSERT [Q] x.cpp(1): y\r\ndefASSERT [Q] z";
  for (size_t i = 0; i < r.uartText[0].size(); ++i) {
    r.uartFrames[0].push_back(UartFrame{static_cast<uint8_t>(r.uartText[0][i]), 1000 * i, 0x03, 1});
  }
  const auto messages = ConsoleMessages(r, nullptr);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].text, "abc");
  EXPECT_EQ(messages[1].text, "ASSERT [Q] x.cpp(1): y\r\n");
  EXPECT_TRUE(messages[1].assertion);
  EXPECT_EQ(messages[1].picoseconds, 3000u);
  EXPECT_EQ(messages[2].text, "def");
  EXPECT_EQ(messages[3].text, "ASSERT [Q] z") << "a report cut short by the run's end";
  EXPECT_TRUE(messages[3].assertion);
}

}  // namespace
}  // namespace qv::emu
