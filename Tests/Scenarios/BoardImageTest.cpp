// Board images built with settings other than board 14's, each on the board
// model its scenario describes: what the summary (Tests/Boards) does not
// show, from the trace of the run. The memory-space console reaches its PCI
// UART in dwords 4 bytes apart and the console pair in I/O space; the UART
// two bridges down is found and powered along the whole path; flow control
// holds the text while the cable is missing and while the far end pauses.
#include <Machine/Machine.h>

#include <Firmware/Status.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qv::emu {
namespace {

const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;
const char* const kReading = "Reading tables from Storage files";
constexpr uint64_t kMicrosecond = 1'000'000;  // ps

// The configuration address of a function's register in the PCI Express
// window (PCI Express Base 4.0, 7.2.2).
constexpr uint64_t ConfigAddress(uint64_t bus, uint64_t device, uint64_t reg) {
  return 0x80000000 + (bus << 20) + (device << 15) + reg;
}

RunResult Boot(const char* board, const char* scenario) {
  Scenario s = LoadScenario(kSource / "Boards" / board / scenario, ScenarioContext{kBuild, kSource});
  const auto image = s.image.value();
  MachineOptions options;
  options.trace = true;
  return RunMachine(s, ReadInputFile(image, InputKind::kImage), image.string(), options);
}

template <typename Match>
size_t CountAccesses(const RunResult& r, Match match) {
  return static_cast<size_t>(std::count_if(r.trace.begin(), r.trace.end(), match));
}

void ExpectCleanBootWithTheText(const RunResult& r) {
  ASSERT_EQ(r.stop, StopKind::Returned) << r.stopMessage;
  ASSERT_TRUE(r.status);
  EXPECT_EQ(*r.status, kEfiSuccess);
  EXPECT_EQ(r.tables.size(), 3u);
  EXPECT_EQ(r.uartText[0], std::string(kReading) + kReading + kReading);
  EXPECT_EQ(r.uartText[1], r.uartText[0]);
  EXPECT_TRUE(r.signals.empty());
}

TEST(BoardImage, MemoryConsoleReachesItsUartInDwordsAndThePairInIoSpace) {
  RunResult r = Boot("MemoryConsole", "scenario.toml");
  ExpectCleanBootWithTheText(r);

  constexpr uint64_t kBase = 0xFE010000;
  ASSERT_TRUE(r.pciUart);
  EXPECT_FALSE(r.pciUart->ioBar);
  EXPECT_EQ(r.pciUart->registers.barAddress, kBase);
  EXPECT_EQ(r.pciUart->registers.command & 0x0002, 0x0002) << "memory decoding on";
  ASSERT_EQ(r.pciBridges.size(), 1u);
  EXPECT_EQ(r.pciBridges[0].registers.command & 0x0002, 0x0002);

  auto inBar = [&](const TraceEntry& e) { return !e.port && e.address >= kBase && e.address < kBase + 32; };
  const size_t barAccesses = CountAccesses(r, inBar);
  EXPECT_GT(barAccesses, 3u) << "IIR before every burst";
  EXPECT_EQ(CountAccesses(r, [&](const TraceEntry& e) { return inBar(e) && e.width == 4 && e.address % 4 == 0; }),
            barAccesses)
      << "every register access one aligned dword";
  EXPECT_EQ(CountAccesses(r, [&](const TraceEntry& e) { return inBar(e) && !e.write && e.address == kBase + 2 * 4; }),
            barAccesses - CountAccesses(r, [&](const TraceEntry& e) { return inBar(e) && e.write; }))
      << "the reads are IIR's, register 2 at 4 bytes a register";
  // The console pair stays in I/O space: no memory access below the
  // firmware's RAM, where 0x3F8 would be.
  EXPECT_EQ(CountAccesses(r, [](const TraceEntry& e) { return !e.port && e.address < 0x100000; }), 0u);
  EXPECT_EQ(CountAccesses(r, [](const TraceEntry& e) { return e.port && e.write && e.address == 0x3F8; }),
            r.uartText[0].size() + 1)
      << "the text and the divisor latch's low byte";
}

TEST(BoardImage, UartTwoBridgesDownIsFoundAndPoweredAlongThePath) {
  RunResult r = Boot("TwoBridges", "scenario.toml");
  ExpectCleanBootWithTheText(r);

  ASSERT_TRUE(r.pciUart);
  EXPECT_EQ(r.pciUart->location, (PciAddress{2, 0, 0}));
  EXPECT_EQ(r.pciUart->registers.barAddress, 0xD000u);
  ASSERT_EQ(r.pciBridges.size(), 2u);
  for (const auto& function : {r.pciBridges[0].registers, r.pciBridges[1].registers, r.pciUart->registers}) {
    EXPECT_EQ(function.command & 0x0001, 0x0001) << "I/O decoding on";
    EXPECT_EQ(function.powerState, 0) << "D0";
  }
  // The empty BAR programmed once, through the downstream port's bus 2;
  // each later lookup finds it programmed.
  EXPECT_EQ(CountAccesses(r,
                          [](const TraceEntry& e) {
                            return !e.port && e.write && e.address == ConfigAddress(2, 0, 0x10);
                          }),
            1u);
  // The IIR before each burst reaches the UART behind both bridges.
  EXPECT_GT(CountAccesses(r, [](const TraceEntry& e) { return e.port && !e.write && e.address == 0xD002; }), 3u);
}

TEST(BoardImage, FlowControlHoldsTheTextUntilTheCableAndWhileTheFarEndPauses) {
  RunResult r = Boot("FlowControl", "scenario.toml");
  ExpectCleanBootWithTheText(r);

  // Port 0x3F8 takes the divisor latch's low byte at start-up, then the
  // text: none of it before the cable (300 us) or while CTS is down (2000
  // to 3500 us), and all of it in the end.
  auto thr = [](const TraceEntry& e) { return e.port && e.write && e.address == 0x3F8; };
  auto between = [](const TraceEntry& e, uint64_t from_us, uint64_t to_us) {
    return e.picoseconds >= from_us * kMicrosecond && e.picoseconds < to_us * kMicrosecond;
  };
  EXPECT_EQ(CountAccesses(r, [&](const TraceEntry& e) { return thr(e) && between(e, 0, 300); }), 1u);
  EXPECT_EQ(CountAccesses(r, [&](const TraceEntry& e) { return thr(e) && between(e, 2000, 3500); }), 0u);
  EXPECT_GT(CountAccesses(r, [&](const TraceEntry& e) { return thr(e) && between(e, 300, 2000); }), 0u);
  EXPECT_EQ(CountAccesses(r, [&](const TraceEntry& e) { return thr(e) && e.picoseconds >= 300 * kMicrosecond; }),
            r.uartText[0].size());
  ASSERT_FALSE(r.uartFrames[0].empty());
  EXPECT_GE(r.uartFrames[0].front().start, 300 * kMicrosecond);
  // The waits are modem-status polls of both UARTs.
  EXPECT_GT(CountAccesses(r, [](const TraceEntry& e) { return e.port && !e.write && e.address == 0x2FE; }), 100u);
}

TEST(BoardImage, FlowControlWithNoCableWaitsForOne) {
  RunResult r = Boot("FlowControl", "no-cable.toml");
  EXPECT_EQ(r.stop, StopKind::Hang) << r.stopMessage;
  EXPECT_EQ(r.uartText[0], "");
  EXPECT_EQ(r.uartText[1], "");
}

}  // namespace
}  // namespace qv::emu
