// A scenario written as TOML reads back as the same scenario: every key the
// file format has, each set away from its default, compared field by field.
#include <Scenario/ScenarioWriter.h>

#include <gtest/gtest.h>

#include <ScratchDir.h>

#include <unistd.h>

namespace qv::emu {
namespace {

namespace fs = std::filesystem;

void ExpectSameBoard(const BoardConfig& a, const BoardConfig& b) {
  EXPECT_EQ(a.hostBridgeRegisterFC, b.hostBridgeRegisterFC);
  EXPECT_EQ(a.registerWindowBar, b.registerWindowBar);
  EXPECT_EQ(a.lpcDecodeRanges, b.lpcDecodeRanges);
  EXPECT_EQ(a.lpcDecodeEnables, b.lpcDecodeEnables);
  EXPECT_EQ(a.cmos, b.cmos);
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(a.uarts[i].lineControl, b.uarts[i].lineControl) << i;
    EXPECT_EQ(a.uarts[i].divisor, b.uarts[i].divisor) << i;
    EXPECT_EQ(a.uarts[i].fifoEnabled, b.uarts[i].fifoEnabled) << i;
    EXPECT_EQ(std::tie(a.uarts[i].clearToSend, a.uarts[i].dataSetReady, a.uarts[i].modemChanges),
              std::tie(b.uarts[i].clearToSend, b.uarts[i].dataSetReady, b.uarts[i].modemChanges))
        << i;
    EXPECT_EQ(a.superIoUarts[i].activate, b.superIoUarts[i].activate) << i;
    EXPECT_EQ(a.superIoUarts[i].base, b.superIoUarts[i].base) << i;
    EXPECT_EQ(a.superIoUarts[i].irq, b.superIoUarts[i].irq) << i;
  }
  EXPECT_EQ(a.cost.picosecondsPerInstruction, b.cost.picosecondsPerInstruction);
  EXPECT_EQ(a.cost.picosecondsPerPortAccess, b.cost.picosecondsPerPortAccess);
  EXPECT_EQ(a.cost.picosecondsPerMmioAccess, b.cost.picosecondsPerMmioAccess);
  EXPECT_EQ(a.cost.eventDrivenWaits, b.cost.eventDrivenWaits);
  ASSERT_EQ(a.pci.bridges.size(), b.pci.bridges.size());
  for (size_t i = 0; i < a.pci.bridges.size(); ++i) {
    const PciBridgeConfig &x = a.pci.bridges[i], &y = b.pci.bridges[i];
    EXPECT_EQ(x.location, y.location);
    EXPECT_EQ(std::tie(x.vendorId, x.deviceId, x.command, x.ioBaseUpper, x.ioLimitUpper, x.memoryBase, x.memoryLimit,
                       x.pmcsrOffset),
              std::tie(y.vendorId, y.deviceId, y.command, y.ioBaseUpper, y.ioLimitUpper, y.memoryBase, y.memoryLimit,
                       y.pmcsrOffset));
    EXPECT_EQ(std::tie(x.secondaryBus, x.subordinateBus, x.behindBus, x.ioBase, x.ioLimit, x.powerState),
              std::tie(y.secondaryBus, y.subordinateBus, y.behindBus, y.ioBase, y.ioLimit, y.powerState));
  }
  ASSERT_EQ(a.pci.serial.has_value(), b.pci.serial.has_value());
  if (a.pci.serial) {
    const PciSerialConfig &x = *a.pci.serial, &y = *b.pci.serial;
    EXPECT_EQ(x.location, y.location);
    EXPECT_EQ(std::tie(x.vendorId, x.deviceId, x.memoryBar, x.barIndex, x.barValue, x.barSize, x.registerStride,
                       x.command, x.pmcsrOffset, x.powerState),
              std::tie(y.vendorId, y.deviceId, y.memoryBar, y.barIndex, y.barValue, y.barSize, y.registerStride,
                       y.command, y.pmcsrOffset, y.powerState));
    EXPECT_EQ(std::tie(x.uart.lineControl, x.uart.divisor, x.uart.fifoEnabled),
              std::tie(y.uart.lineControl, y.uart.divisor, y.uart.fifoEnabled));
  }
}

void ExpectSameScenario(const Scenario& a, const Scenario& b) {
  EXPECT_EQ(a.image, b.image);
  EXPECT_EQ(a.instructionBudget, b.instructionBudget);
  EXPECT_EQ(a.traceLimit, b.traceLimit);
  const FirmwareConfig &x = a.firmware, &y = b.firmware;
  EXPECT_EQ(std::tie(x.entryTpl, x.systemTableRevision, x.acpiTableProtocol, x.configDatabaseProtocol, x.acpiTableLate,
                     x.configDatabaseLate, x.dispatch, x.configurationTables, x.hobList),
            std::tie(y.entryTpl, y.systemTableRevision, y.acpiTableProtocol, y.configDatabaseProtocol, y.acpiTableLate,
                     y.configDatabaseLate, y.dispatch, y.configurationTables, y.hobList));
  EXPECT_EQ(x.printLevelHobValue, y.printLevelHobValue);
  EXPECT_EQ(x.printLevelHobCount, y.printLevelHobCount);
  ASSERT_EQ(x.otherGuidHobs.size(), y.otherGuidHobs.size());
  for (size_t i = 0; i < x.otherGuidHobs.size(); ++i) {
    EXPECT_EQ(x.otherGuidHobs[i].name, y.otherGuidHobs[i].name);
    EXPECT_EQ(x.otherGuidHobs[i].data, y.otherGuidHobs[i].data);
  }
  ASSERT_EQ(x.volumes.size(), y.volumes.size());
  for (size_t i = 0; i < x.volumes.size(); ++i) EXPECT_EQ(x.volumes[i].bytes, y.volumes[i].bytes) << i;
  ASSERT_EQ(x.failures.size(), y.failures.size());
  for (size_t i = 0; i < x.failures.size(); ++i) {
    EXPECT_EQ(std::tie(x.failures[i].service, x.failures[i].call, x.failures[i].status),
              std::tie(y.failures[i].service, y.failures[i].call, y.failures[i].status));
  }
  ASSERT_EQ(x.variables.size(), y.variables.size());
  for (size_t i = 0; i < x.variables.size(); ++i) {
    EXPECT_EQ(std::tie(x.variables[i].name, x.variables[i].vendor, x.variables[i].attributes, x.variables[i].data),
              std::tie(y.variables[i].name, y.variables[i].vendor, y.variables[i].attributes, y.variables[i].data));
  }
  EXPECT_EQ(x.configDatabase, y.configDatabase);
  EXPECT_EQ(x.afterEntry, y.afterEntry);
  ExpectSameBoard(a.board, b.board);
}

class ScenarioWriterTest : public ::testing::Test {
 protected:
  Scenario RoundTrip(const Scenario& s) {
    Scenario back = LoadScenario(WriteScenarioFiles(s, dir, "case"), ScenarioContext{dir, dir});
    // The file names the volumes it was read from; the bytes are what count.
    return back;
  }
  // Must stay declared before dir: members are initialised in declaration order, and dir binds to
  // the path that scratch_ provides.
  qv::test::ScratchDir scratch_{"writer"};
  const std::filesystem::path& dir = scratch_.Path();
};

TEST_F(ScenarioWriterTest, TheDefaultScenarioReadsBackUnchanged) {
  Scenario s;
  ExpectSameScenario(RoundTrip(s), s);
}

TEST_F(ScenarioWriterTest, EveryKeyAwayFromItsDefaultReadsBackUnchanged) {
  Scenario s;
  s.image = dir / "some image.efi";
  s.instructionBudget = 12345;
  s.traceLimit = 77;
  FirmwareConfig& fw = s.firmware;
  fw.entryTpl = 16;
  fw.systemTableRevision = 0x0002001E;
  fw.acpiTableProtocol = false;
  fw.configDatabaseLate = true;  // "late" is only for dispatch runs
  fw.dispatch = true;
  fw.printLevelHobValue = 0xFFFFFFFF00000040ull;  // above what a TOML integer holds
  fw.printLevelHobCount = 2;
  fw.otherGuidHobs.push_back(GuidHobConfig{*Guid::Parse("{11111111-2222-3333-4444-555555555555}"), {1, 2, 3}});
  fw.otherGuidHobs.push_back(GuidHobConfig{*Guid::Parse("{59D1C24F-50F1-401A-B101-F33E0DAED442}"), {}});
  fw.volumes.push_back(VolumeConfig{"a", {0x00, 0xFF, 0x10}});
  fw.volumes.push_back(VolumeConfig{"b", std::vector<uint8_t>(300, 0x5A)});
  fw.failures.push_back(ServiceFailure{"LocateProtocol", 2, 0x800000000000000Eull});
  fw.failures.push_back(ServiceFailure{"ReadSection", 1, 4});  // a warning
  fw.variables.push_back(VariableConfig{u"Level", *Guid::Parse("{AAAAAAAA-2222-3333-4444-555555555555}"), 3, {9}});
  fw.configDatabase[0xFA17] = 0xFFFFFFFFFFFFFFFFull;
  fw.configDatabase[0x10] = 7;
  namespace sf = contract::scenario;
  fw.afterEntry.push_back(AfterEntryCall{0, 1, sf::Lookup::kLocateProtocol,
                                         {{sf::Argument::kThis, 0}, {sf::Argument::kValue, 0xFFFFFFFF00000040ull}}});
  fw.afterEntry.push_back(AfterEntryCall{0, 0, sf::Lookup::kImageHandle,
                                         {{sf::Argument::kOutCell, 0}, {sf::Argument::kValue, 0}}});
  BoardConfig& b = s.board;
  b.hostBridgeRegisterFC = 0x5A;
  b.registerWindowBar.reset();
  b.lpcDecodeRanges = BoardConfig::kLpcDecodeRangesOn;
  b.lpcDecodeEnables = BoardConfig::kLpcDecodeEnablesOn;
  b.cmos[0x10] = 0x22;
  b.cmos[0x7A] = 0x42;
  b.cmos[0x7F] = 0xFF;
  b.uarts[0] = UartConfig{0x83, 0, true};
  b.uarts[1] = UartConfig{.lineControl = 0x03,
                          .divisor = 1,
                          .fifoEnabled = false,
                          .clearToSend = false,
                          .dataSetReady = false,
                          .modemChanges = {{400'000'000, true, true}, {900'000'000, false, true}}};
  b.superIoUarts[0] = SuperIoDeviceConfig{1, 0x3F8, 4};
  b.superIoUarts[1] = SuperIoDeviceConfig{0x80, 0xFFF0, 0xFF};
  b.cost = CostModel{2, 3, 4, false};
  PciBridgeConfig bridge;
  bridge.secondaryBus = 1;
  bridge.subordinateBus = 2;
  bridge.command = 3;
  bridge.ioBase = 0xE0;
  bridge.ioLimit = 0xE0;
  bridge.memoryBase = 0x1230;
  bridge.pmcsrOffset = 0xA4;
  bridge.powerState = 3;
  b.pci.bridges.push_back(bridge);
  PciSerialConfig serial;
  serial.memoryBar = true;
  serial.barIndex = 2;
  serial.barValue = 0xE0001000;
  serial.barSize = 64;
  serial.registerStride = 4;
  serial.uart = UartConfig{0x03, 6, true};
  b.pci.serial = serial;
  ASSERT_FALSE(ValidateBoardConfig(b)) << *ValidateBoardConfig(b);
  ExpectSameScenario(RoundTrip(s), s);
}

}  // namespace
}  // namespace qv::emu
