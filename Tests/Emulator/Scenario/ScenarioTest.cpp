// Scenario files: what each key sets, how paths resolve, and that every
// mistake is one line of bad input naming the file and the key.
#include <Scenario/Scenario.h>

#include <Firmware/Status.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace qv::emu {
namespace {

using ::testing::HasSubstr;

// Gives each test a scratch directory that plays both the scenario's own directory and, in its
// `build` subdirectory, the build tree. Relative paths in a scenario resolve against `dir` and
// `${build}` against `context`. The two volume files hold plain text, which is enough because
// parsing reads their bytes without requiring a firmware volume.
class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process reuse the path one after another, which works because TearDown removes it, also
    // after a failed assertion.
    dir = std::filesystem::temp_directory_path() / ("qv-scenario-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "build" / "Boards");
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // test reads it.
    std::ofstream(dir / "build" / "Boards" / "a.fv") << "volume-a";
    std::ofstream(dir / "b.fv") << "volume-b";
    context = {dir / "build", dir / "src"};
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Parses the text as if it were a file named s.toml in `dir`, though no such file is written.
  // The name shows up only in messages, which the error tests look for.
  Scenario Parse(const std::string& text) { return ParseScenario(text, "s.toml", dir, context); }

  // Gives the message of the refusal, or "(accepted)" when the text parses. That word contains
  // none of the expected messages, so a wrongly accepted scenario fails with a readable reason. An
  // exception of another type is not caught and fails the test by itself.
  std::string ErrorOf(const std::string& text) {
    try {
      Parse(text);
    } catch (const InputError& e) {
      return e.what();
    }
    return "(accepted)";
  }

  std::filesystem::path dir;
  ScenarioContext context;
};

TEST_F(ScenarioTest, EmptyScenarioIsTheDispatcherDefault) {
  Scenario s = Parse("");
  EXPECT_FALSE(s.image);
  // TPL_APPLICATION, the lowest of the UEFI task priority levels; TPL_CALLBACK is 8 and TPL_NOTIFY
  // 16.
  EXPECT_EQ(s.firmware.entryTpl, 4u);
  EXPECT_TRUE(s.firmware.acpiTableProtocol);
  EXPECT_TRUE(s.firmware.configDatabaseProtocol);
  EXPECT_TRUE(s.firmware.configurationTables);
  EXPECT_EQ(s.firmware.printLevelHobCount, 0u);
  EXPECT_TRUE(s.firmware.volumes.empty());
  EXPECT_EQ(s.board.cmos[0x7A], 0);
}

TEST_F(ScenarioTest, EveryKeyReachesTheFirmwareOrTheBoard) {
  // The text mixes the forms a key may take: bytes as a hexadecimal string and as an array,
  // `activate` as a number and as true, numbers bare and quoted. uart.3F8 leaves out cts and dsr
  // and uart.2F8 leaves out fifo, so the assertions on those fields check defaults beside the keys
  // that are set. A key added here needs its own assertion below, as parsing without an error does
  // not show where the value went.
  Scenario s = Parse(R"(
image = "${build}/Quorvalin.efi"
volumes = ["${build}/Boards/a.fv", "b.fv"]
entry_tpl = "TPL_CALLBACK"
instruction_budget = 5000

[protocols]
acpi_table = false
config_database = false

[configuration_tables]
present = true
hob_list = true
print_level_hob = { value = "0xFFFFFFFF00000040", count = 2 }
[[configuration_tables.guid_hobs]]
name = "{11111111-2222-3333-4444-555555555555}"
data = "01 02 03"

[[fail]]
service = "InstallAcpiTable"
call = 2
status = "EFI_OUT_OF_RESOURCES"

[[variables]]
name = "EFIDebug"
guid = "59D1C24F-50F1-401A-B101-F33E0DAED443"
data = [0x40, 0, 0, 0, 0, 0, 0, 0]

[config_database]
"0x10" = 7

[board]
register_fc = 4
register_window_bar = "hidden"
lpc_decode = true
cmos_print_level = 0x80000042
cmos = { "0x10" = 0x22 }
uart.3F8 = { lcr = 0x03, divisor = 1, fifo = true }
uart.2F8 = { lcr = 0x1B, divisor = 12, cts = false, dsr = false, modem_changes = [{ at_us = 40, dsr = true }, { at_us = 90, cts = true }] }
super_io.device3 = { activate = 0x81, base = 0x3F8, irq = 4 }
super_io.device2 = { activate = true }
cost = { port_access_ps = 500000 }

[qemu]
devices = ["qemu-xhci,addr=0x14"]
acpi_tables = ["${build}/Boards/x.aml"]
kernel = "bzImage"
)");
  // Only the path is resolved: the fixture creates no Quorvalin.efi, and parsing succeeds all the
  // same. The same holds for the ACPI table and the kernel in the [qemu] section. Volumes differ,
  // as their bytes are loaded while parsing and a missing file is an error.
  EXPECT_EQ(*s.image, dir / "build" / "Quorvalin.efi");
  ASSERT_EQ(s.firmware.volumes.size(), 2u);
  EXPECT_EQ(std::string(s.firmware.volumes[0].bytes.begin(), s.firmware.volumes[0].bytes.end()), "volume-a");
  EXPECT_EQ(s.firmware.volumes[1].path, (dir / "b.fv").string());
  EXPECT_EQ(s.firmware.entryTpl, 8u);
  EXPECT_EQ(s.instructionBudget, 5000u);
  EXPECT_FALSE(s.firmware.acpiTableProtocol);
  EXPECT_FALSE(s.firmware.configDatabaseProtocol);
  // Quoted in the text because TOML integers are signed 64-bit and this value lies above 2^63 - 1.
  EXPECT_EQ(s.firmware.printLevelHobValue, 0xFFFFFFFF00000040ull);
  EXPECT_EQ(s.firmware.printLevelHobCount, 2u);
  ASSERT_EQ(s.firmware.otherGuidHobs.size(), 1u);
  EXPECT_EQ(s.firmware.otherGuidHobs[0].data, (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_EQ(s.firmware.failures.size(), 1u);
  EXPECT_EQ(s.firmware.failures[0].call, 2u);
  EXPECT_EQ(s.firmware.failures[0].status, kEfiOutOfResources);
  ASSERT_EQ(s.firmware.variables.size(), 1u);
  // The name is held as UTF-16, the form UEFI variable names have.
  EXPECT_EQ(s.firmware.variables[0].name, u"EFIDebug");
  // TOML keys are text; "0x10" is converted to the number 16, so the same token can be spelled in
  // more than one way. The OneTokenTwice case covers two spellings of one token.
  EXPECT_EQ(s.firmware.configDatabase.at(0x10), 7u);

  EXPECT_EQ(s.board.hostBridgeRegisterFC, 4);
  // "hidden" leaves the optional address empty, while a number sets it, as the test of
  // register_window_bar = 0xFE000000 shows.
  EXPECT_FALSE(s.board.registerWindowBar);
  // The single key lpc_decode = true sets both of these registers.
  EXPECT_EQ(s.board.lpcDecodeRanges, 0x1010);
  EXPECT_EQ(s.board.lpcDecodeEnables, 0x340B);
  // The print level is stored low byte first from 0x7A to 0x7D: 0x80000042 puts 0x42 at 0x7A, zero
  // at 0x7B and 0x80 at 0x7D. A raw byte given inside that range conflicts with the key, as
  // RawCmosOverPrintLevel shows; 0x10 lies outside it, so both may be given here.
  EXPECT_EQ(s.board.cmos[0x7A], 0x42);
  EXPECT_EQ(s.board.cmos[0x7B], 0x00);
  EXPECT_EQ(s.board.cmos[0x7D], 0x80);
  EXPECT_EQ(s.board.cmos[0x10], 0x22);
  EXPECT_EQ(s.board.uarts[kUartComA].lineControl, 0x03);
  EXPECT_EQ(s.board.uarts[kUartComA].divisor, 1);
  EXPECT_TRUE(s.board.uarts[kUartComA].fifoEnabled);
  EXPECT_EQ(s.board.uarts[kUartComB].lineControl, 0x1B);
  EXPECT_FALSE(s.board.uarts[kUartComB].fifoEnabled);
  EXPECT_TRUE(s.board.uarts[kUartComA].clearToSend && s.board.uarts[kUartComA].dataSetReady);
  // Both lines start low on this port, which the list of changes below builds on. At 40 us only
  // dsr is named, so cts stays false; at 90 us only cts is named, so dsr stays true. Times are
  // stored in picoseconds: 40 us becomes 40'000'000.
  EXPECT_FALSE(s.board.uarts[kUartComB].clearToSend || s.board.uarts[kUartComB].dataSetReady);
  // A change keeps the level it does not name.
  EXPECT_EQ(s.board.uarts[kUartComB].modemChanges,
            (std::vector<ModemLinesChange>{{40'000'000, false, true}, {90'000'000, true, true}}));
  // A number is kept as the raw register byte, with bits beyond the lowest, while `true` for the
  // other device becomes 0x01.
  EXPECT_EQ(s.board.superIoUarts[kUartComA].activate, 0x81);
  EXPECT_EQ(s.board.superIoUarts[kUartComA].base, 0x3F8);
  EXPECT_EQ(s.board.superIoUarts[kUartComB].activate, 0x01);
  EXPECT_EQ(s.board.cost.picosecondsPerPortAccess, 500000u);

  // A device option is one string, kept whole with its comma; it is not split into name and
  // properties.
  EXPECT_EQ(s.qemu.devices, std::vector<std::string>{"qemu-xhci,addr=0x14"});
  EXPECT_EQ(s.qemu.acpiTables, std::vector<std::filesystem::path>{dir / "build" / "Boards" / "x.aml"});
  EXPECT_EQ(*s.qemu.kernel, dir / "bzImage");
  EXPECT_FALSE(s.qemu.initrd);
}

TEST_F(ScenarioTest, ScenarioWithoutConfigurationTablesOrHobList) {
  EXPECT_FALSE(Parse("[configuration_tables]\npresent = false\n").firmware.configurationTables);
  EXPECT_FALSE(Parse("[configuration_tables]\nhob_list = false\n").firmware.hobList);
  // A task priority level may be given by number as well as by name.
  EXPECT_EQ(Parse("entry_tpl = 16").firmware.entryTpl, 16u);
  EXPECT_EQ(*Parse("[board]\nregister_window_bar = 0xFE000000").board.registerWindowBar, 0xFE000000u);
}

TEST_F(ScenarioTest, PciTopologyKeysReachTheBoard) {
  // Bus numbers here depend on each other. The serial device sits on bus 2, which the first bridge
  // names as its subordinate_bus and the second as its behind_bus. A serial device on a bus behind
  // no bridge is refused while parsing (the PciBoardCheck case), so moving it or renumbering a
  // bridge can turn this text into bad input.
  Scenario s = Parse(R"(
[[board.pci.bridges]]
location = "0:28.0"
vendor_id = 0x1111
device_id = 0x2222
command = 0x0003
secondary_bus = 1
subordinate_bus = 2
io_base = 0xE1
io_limit = 0xE1
io_base_upper = 0x0001
io_limit_upper = 0x0002
memory_base = 0xA000
memory_limit = 0xA0F0
pmcsr_offset = 0xA4
power_state = "D3hot"
[[board.pci.bridges]]
location = "1:3.1"
secondary_bus = 0
behind_bus = 2
power_state = 2
[board.pci.serial]
location = "2:0.0"
vendor_id = 0x3333
device_id = 0x4444
bar = "memory"
bar_index = 1
bar_value = 0xA0000000
bar_size = 0x1000
register_stride = 4
command = 0x0002
pmcsr_offset = 0x48
power_state = "D1"
uart = { lcr = 0x03, divisor = 1, fifo = true }
)");
  const PciTopologyConfig& pci = s.board.pci;
  ASSERT_EQ(pci.bridges.size(), 2u);
  const PciBridgeConfig& root = pci.bridges[0];
  // Locations are read as decimal: "0:28.0" is device 28. The hexadecimal spelling "00:1c.0" is
  // refused, as the PciLocationForm case shows.
  EXPECT_EQ(root.location, (PciAddress{0, 28, 0}));
  EXPECT_EQ(root.vendorId, 0x1111);
  EXPECT_EQ(root.deviceId, 0x2222);
  EXPECT_EQ(root.command, 0x0003);
  EXPECT_EQ(root.secondaryBus, 1);
  EXPECT_EQ(root.subordinateBus, 2);
  EXPECT_EQ(root.ioBase, 0xE1);
  EXPECT_EQ(root.ioLimit, 0xE1);
  EXPECT_EQ(root.ioBaseUpper, 0x0001);
  EXPECT_EQ(root.ioLimitUpper, 0x0002);
  EXPECT_EQ(root.memoryBase, 0xA000);
  EXPECT_EQ(root.memoryLimit, 0xA0F0);
  EXPECT_EQ(root.pmcsrOffset, 0xA4);
  // A power state is stored as its number: "D3hot" becomes 3 here and "D1" becomes 1 for the
  // serial device, while the second bridge gives the number 2 directly.
  EXPECT_EQ(root.powerState, 3);
  EXPECT_EQ(pci.bridges[1].location, (PciAddress{1, 3, 1}));
  // The secondary bus the bridge's register holds and the bus behind it are separate settings:
  // this bridge has 0 in one and 2 in the other, and neither is derived from the other.
  EXPECT_EQ(pci.bridges[1].secondaryBus, 0);
  EXPECT_EQ(pci.bridges[1].behindBus, 2);
  EXPECT_EQ(pci.bridges[1].powerState, 2);
  // Stops the test if no device was configured, since the next line dereferences the optional.
  ASSERT_TRUE(pci.serial);
  const PciSerialConfig& serial = *pci.serial;
  EXPECT_EQ(serial.location, (PciAddress{2, 0, 0}));
  EXPECT_EQ(serial.vendorId, 0x3333);
  EXPECT_EQ(serial.deviceId, 0x4444);
  // The word "memory" becomes a flag; ScenarioDocsTest reads the documented default in the same
  // way.
  EXPECT_TRUE(serial.memoryBar);
  EXPECT_EQ(serial.barIndex, 1);
  EXPECT_EQ(serial.barValue, 0xA0000000u);
  EXPECT_EQ(serial.barSize, 0x1000u);
  EXPECT_EQ(serial.registerStride, 4u);
  EXPECT_EQ(serial.command, 0x0002);
  EXPECT_EQ(serial.pmcsrOffset, 0x48);
  EXPECT_EQ(serial.powerState, 1);
  // The serial device's nested table takes the same keys as a board UART and fills the same
  // fields.
  EXPECT_EQ(serial.uart.lineControl, 0x03);
  EXPECT_TRUE(serial.uart.fifoEnabled);

  // Without the sections there are no bridges and no serial device at all, rather than ones with
  // default values.
  EXPECT_TRUE(Parse("").board.pci.bridges.empty());
  EXPECT_FALSE(Parse("").board.pci.serial);
}

// `message` is a part of the expected text, not all of it. `name` becomes part of the test's name,
// so it must be unique in the list and hold only letters and digits.
struct BadCase {
  const char* name;
  const char* text;
  const char* message;
};

// ScenarioTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BadScenarioTest : public ScenarioTest, public ::testing::WithParamInterface<BadCase> {};

// Checks the form that all refusals share: the file is named, the expected part is there and the
// message is a single line. Text that is accepted yields "(accepted)", which fails the first
// check.
TEST_P(BadScenarioTest, IsOneLineOfBadInput) {
  std::string error = ErrorOf(GetParam().text);
  EXPECT_THAT(error, HasSubstr("s.toml")) << error;
  EXPECT_THAT(error, HasSubstr(GetParam().message));
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadScenarioTest,
    ::testing::Values(
        BadCase{"UnknownTopKey", "imag = \"x\"", "imag: unknown key"},
        BadCase{"UnknownNestedKey", "[board.uart.3F8]\nbaud = 9600", "board.uart.3F8.baud: unknown key"},
        BadCase{"CostThatWouldWrapTheClock", "[board.cost]\ninstruction_ps = 0x7FFFFFFFFFFFFFFF",
                "board.cost.instruction_ps: 9223372036854775807 is out of range"},
        BadCase{"UnknownUart", "[board.uart.3E8]\nlcr = 3", "board.uart.3E8: unknown key"},
        BadCase{"WrongType", "[protocols]\nacpi_table = 1", "protocols.acpi_table: must be true, false or \"late\""},
        BadCase{"TplName", "entry_tpl = \"TPL_LOW\"", "entry_tpl: \"TPL_LOW\" is not"},
        BadCase{"TplRange", "entry_tpl = 32", "entry_tpl: 32 is out of range"},
        BadCase{"Negative", "instruction_budget = -1", "must not be negative"},
        BadCase{"ByteRange", "[board.uart.3F8]\nlcr = 256", "board.uart.3F8.lcr: 256 is out of range"},
        BadCase{"ModemChangeWithoutTime", "[board.uart.3F8]\nmodem_changes = [{ cts = false }]",
                "board.uart.3F8.modem_changes[0]: needs at_us"},
        BadCase{"ModemChangesOutOfOrder",
                "[board.uart.2F8]\nmodem_changes = [{ at_us = 50, cts = false }, { at_us = 50, cts = true }]",
                "board.uart.2F8.modem_changes[1].at_us: 50 is not after the change before it"},
        BadCase{"ModemChangeKey", "[board.uart.3F8]\nmodem_changes = [{ at_us = 5, dcd = true }]",
                "board.uart.3F8.modem_changes[0].dcd: unknown key"},
        BadCase{"BadGuid", "[[configuration_tables.guid_hobs]]\nname = \"1234\"", "is not a GUID"},
        BadCase{"BadStatus", "[[fail]]\nservice = \"FreePool\"\nstatus = \"EFI_OOPS\"", "is not a status name"},
        BadCase{"FailWithoutService", "[[fail]]\nstatus = 1", "fail[0].service: is required"},
        BadCase{"WindowWord", "[board]\nregister_window_bar = \"shown\"", "is not a number"},
        BadCase{"Syntax", "[board\nregister_fc = 1", "s.toml:1:"},
        BadCase{"MissingVolume", "volumes = [\"nowhere.fv\"]", "nowhere.fv\": volume file not found"},
        BadCase{"VolumeNotString", "volumes = [3]", "volumes[0]: must be a path string"},
        BadCase{"PciLocationDevice", "[board.pci.serial]\nlocation = \"1:32.0\"",
                "board.pci.serial.location: \"1:32.0\" is not BUS:DEVICE.FUNCTION"},
        BadCase{"PciLocationForm", "[[board.pci.bridges]]\nlocation = \"00:1c.0\"",
                "board.pci.bridges[0].location: \"00:1c.0\" is not BUS:DEVICE.FUNCTION"},
        BadCase{"PciPowerState", "[board.pci.serial]\npower_state = \"D3cold\"",
                "board.pci.serial.power_state: \"D3cold\" is not D0, D1, D2 or D3hot"},
        BadCase{"PciPowerStateRange", "[board.pci.serial]\npower_state = 4", "power_state: 4 is out of range"},
        BadCase{"PciBarSpace", "[board.pci.serial]\nbar = \"port\"", "board.pci.serial.bar: \"port\" is not"},
        BadCase{"PciUnknownBridgeKey", "[[board.pci.bridges]]\nsecondary = 1",
                "board.pci.bridges[0].secondary: unknown key"},
        BadCase{"PciBridgesNotTables", "[board.pci]\nbridges = [{}, 1]",
                "s.toml:2: board.pci.bridges[1]: must be a table"},
        BadCase{"ByteOutOfRange",
                "[[configuration_tables.guid_hobs]]\nname = \"11111111-2222-3333-4444-555555555555\"\n"
                "data = [1, 256]",
                "s.toml:3: configuration_tables.guid_hobs[0].data[1]: 256 is out of range"},
        BadCase{"SecondHobNotATable",
                "[configuration_tables]\nguid_hobs = [{ name = \"11111111-2222-3333-4444-555555555555\" }, 2]",
                "s.toml:2: configuration_tables.guid_hobs[1]: must be a table"},
        BadCase{"PciBoardCheck", "[board.pci.serial]\nlocation = \"3:0.0\"",
                "board.pci.serial.location: bus 3 is behind no bridge"},
        // Meaning, not only syntax.
        BadCase{"InjectedSuccess", "[[fail]]\nservice = \"ReadSection\"\nstatus = \"EFI_SUCCESS\"",
                "s.toml:3: fail[0].status: EFI_SUCCESS is not an error or warning ReadSection returns"},
        BadCase{"InjectedStatusTheServiceNeverGives",
                "[[fail]]\nservice = \"LocateProtocol\"\nstatus = \"EFI_DEVICE_ERROR\"",
                "fail[0].status: EFI_DEVICE_ERROR is not an error or warning LocateProtocol returns (UEFI 2.10, "
                "7.3.16: EFI_INVALID_PARAMETER, EFI_NOT_FOUND)"},
        BadCase{"InjectedVoidService", "[[fail]]\nservice = \"CopyMem\"\nstatus = \"EFI_NOT_FOUND\"",
                "fail[0].service: \"CopyMem\" returns no status, so it cannot fail"},
        BadCase{"InjectedUnprovidedService", "[[fail]]\nservice = \"GetMemoryMap\"\nstatus = \"EFI_OUT_OF_RESOURCES\"",
                "fail[0].service: \"GetMemoryMap\" is a service the firmware does not provide"},
        BadCase{"InjectedUnknownService", "[[fail]]\nservice = \"AllocatePagez\"\nstatus = \"EFI_OUT_OF_RESOURCES\"",
                "fail[0].service: \"AllocatePagez\" is not a firmware service"},
        BadCase{"TwoInjectionsOnOneCall",
                "[[fail]]\nservice = \"ReadSection\"\nstatus = \"EFI_NOT_FOUND\"\n"
                "[[fail]]\nservice = \"ReadSection\"\ncall = 1\nstatus = \"EFI_DEVICE_ERROR\"",
                "s.toml:4: fail[1]: call 1 of ReadSection is already failed by fail[0] at line 1"},
        BadCase{"ZeroCost", "[board.cost]\nport_access_ps = 0",
                "s.toml:2: board.cost.port_access_ps: must be at least 1"},
        BadCase{"ZeroBudget", "instruction_budget = 0", "instruction_budget: must be at least 1"},
        BadCase{"BudgetBeyondItsBound", "instruction_budget = 5000000000",
                "instruction_budget: 5000000000 is out of range (at most 2000000000)"},
        BadCase{"ZeroTraceLimit", "trace_limit = 0", "trace_limit: must be at least 1"},
        BadCase{"QemuDeviceWithSpace", "[qemu]\ndevices = [\"qemu-xhci, addr=0x14\"]",
                "qemu.devices[0]: must be a QEMU -device option without spaces"},
        BadCase{"QemuTableNotString", "[qemu]\nacpi_tables = [1]", "qemu.acpi_tables[0]: must be a path string"},
        BadCase{"QemuUnknownKey", "[qemu]\nmemory = \"1G\"", "qemu.memory: unknown key"},
        BadCase{"TraceLimitBeyondItsBound", "trace_limit = 100000000", "trace_limit: 100000000 is out of range"},
        BadCase{"RawCmosOverPrintLevel", "[board]\ncmos_print_level = 0x40\n[board.cmos]\n0x7B = 1",
                "s.toml:4: board.cmos.0x7B: conflicts with board.cmos_print_level at line 2"},
        BadCase{"OneCmosByteTwice", "[board.cmos]\n0x10 = 1\n16 = 2", "the same CMOS byte as board.cmos."},
        BadCase{"HobsWithoutConfigurationTables",
                "[configuration_tables]\npresent = false\n[configuration_tables.print_level_hob]\nvalue = 1",
                "configuration_tables.print_level_hob: conflicts with configuration_tables.present = false at line 2"},
        BadCase{"PrintLevelHobWithoutHobList",
                "[configuration_tables]\nhob_list = false\n[configuration_tables.print_level_hob]\nvalue = 1",
                "configuration_tables.print_level_hob: conflicts with configuration_tables.hob_list = false"},
        BadCase{"OneVariableTwice",
                "[[variables]]\nname = \"A\"\nguid = \"11111111-2222-3333-4444-555555555555\"\n"
                "[[variables]]\nname = \"A\"\nguid = \"11111111-2222-3333-4444-555555555555\"",
                "variables[1]: the same name and guid as variables[0] at line 1"},
        BadCase{"OneTokenTwice", "[config_database]\n0x10 = 1\n16 = 2", "the same token as config_database."},
        BadCase{"NulInImagePath", "image = \"a\\u0000b.efi\"", "image: a path cannot hold a NUL character"},
        BadCase{"NulInVolumePath", "volumes = [\"a.fv\\u0000.txt\"]", "volumes[0]: a path cannot hold a NUL"},
        BadCase{"LongValueIsCut",
                "entry_tpl = \"TPL_0123456789012345678901234567890123456789012345678901234567890123456789\"",
                "\"TPL_01234567890123456789012345678901234567890123\"... (74 characters) is not TPL_APPLICATION"},
        // Calls after the entry: the catalogue's protocols and members, the member's own arguments.
        BadCase{"AfterEntryMemberBeyondTheProtocol", "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = 2",
                "s.toml:3: after_entry[0].member: 2 is beyond the 2 members of DebugMask (0 GetDebugMask, 1 "
                "SetDebugMask)"},
        BadCase{"AfterEntryUnknownMember", "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = \"Get\"",
                "s.toml:3: after_entry[0].member: \"Get\" is not a member of DebugMask"},
        BadCase{"AfterEntryUnknownProtocol", "[[after_entry]]\nprotocol = \"AcpiTable\"\nmember = 0",
                "s.toml:2: after_entry[0].protocol: \"AcpiTable\" is not a protocol the firmware can call (DebugMask)"},
        BadCase{"AfterEntryArgumentCount",
                "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = \"SetDebugMask\"\nargs = [\"this\"]",
                "s.toml:4: after_entry[0].args: 1 arguments given; SetDebugMask takes 2 (This, NewDebugMask)"},
        BadCase{"AfterEntryValueNotGiven", "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = \"SetDebugMask\"",
                "after_entry[0].args: is required: SetDebugMask takes 2"},
        BadCase{"AfterEntryArgument",
                "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = 0\nargs = [\"this\", \"here\"]",
                "after_entry[0].args[1]: \"here\" is not \"this\", \"out\", \"null\" or a number"},
        BadCase{"AfterEntryLookup", "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = 0\nfind = \"guess\"",
                "after_entry[0].find: \"guess\" is not \"locate\" or \"image_handle\""},
        BadCase{"HexBytes",
                "[[variables]]\nname = \"A\"\nguid = \"11111111-2222-3333-4444-555555555555\"\ndata = \"0g\"",
                "is not hexadecimal bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the firmware's fixed tables cannot hold is refused at the entry
// or value that passes the limit, as any other mistake is.
TEST_F(ScenarioTest, FirmwareLimitsAreRefusedWhereTheyArePassed) {
  // Joins one(0) to one(count - 1). Entries receive their index so that they can differ where a
  // repetition would be refused for being a duplicate before the limit is reached.
  auto repeat = [](int count, const std::function<std::string(int)>& one) {
    std::string text;
    for (int i = 0; i < count; ++i) text += one(i);
    return text;
  };
  auto variable = [](int i) {
    return "[[variables]]\nname = \"V" + std::to_string(i) + "\"\nguid = \"11111111-2222-3333-4444-555555555555\"\n";
  };
  std::string hob = "[[configuration_tables.guid_hobs]]\nname = \"11111111-2222-3333-4444-555555555555\"\n";
  // Each case goes exactly one past its limit, so raising a limit means changing the count, the
  // line and the index together. Data strings take two digits a byte: 2 * 1025 digits are 1025
  // bytes. For the HOB, 8 bytes of header and 16 of GUID precede the data and the length is a
  // 16-bit multiple of 8: 65504 bytes make 65528, which fits, while 65505 make 65529, rounded up
  // to 65536, which does not.
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"nine_volumes", "volumes = [" + repeat(9, [](int) { return std::string("\"b.fv\","); }) + "]",
       "s.toml:1: volumes[8]: the firmware holds at most 8 volumes"},
      {"seventeen_failures",
       repeat(17,
              [](int i) {
                return "[[fail]]\nservice = \"FreePool\"\ncall = " + std::to_string(i + 1) +
                       "\nstatus = \"EFI_INVALID_PARAMETER\"\n";
              }),
       "s.toml:65: fail[16]: the firmware holds at most 16 injected failures"},
      {"seventeen_variables", repeat(17, variable),
       "s.toml:49: variables[16]: the firmware holds at most 16 variables"},
      {"variable_name_too_long",
       "[[variables]]\nname = \"" + std::string(129, 'N') + "\"\nguid = \"11111111-2222-3333-4444-555555555555\"\n",
       "s.toml:2: variables[0].name: the firmware holds names of at most 128 characters, not 129"},
      {"variable_data_too_long", variable(0) + "data = \"" + std::string(2 * 1025, '0') + "\"\n",
       "s.toml:4: variables[0].data: the firmware holds at most 1024 data bytes a variable, not 1025"},
      {"nine_guid_hobs", repeat(9, [&](int) { return hob; }),
       "s.toml:17: configuration_tables.guid_hobs[8]: the firmware holds at most 8 GUID HOBs"},
      {"guid_hob_beyond_hob_length", hob + "data = \"" + std::string(2 * 65505, '0') + "\"\n",
       "s.toml:3: configuration_tables.guid_hobs[0].data: 65505 bytes do not fit a GUID HOB"},
      {"thirty_three_config_entries",
       "[config_database]\n" + repeat(33, [](int i) { return std::to_string(i) + " = 1\n"; }),
       "s.toml:34: config_database.32: the firmware holds at most 32 Config Database entries"},
      {"seventeen_after_entry_calls",
       repeat(17, [](int) { return std::string("[[after_entry]]\nprotocol = \"DebugMask\"\nmember = 0\n"); }),
       "s.toml:49: after_entry[16]: the firmware holds at most 16 after-entry calls"},
  };
  for (const auto& c : cases) {
    // All cases run in one test, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ErrorOf(c.text), HasSubstr(c.message));
  }
}

// A path the scenario gives is repeated as any value is: cut, so the
// message stays a line a person can read.
TEST_F(ScenarioTest, ALongPathIsCutInItsMessage) {
  // A name of 1,048,576 characters, far beyond what a file system takes, so the refusal comes from
  // opening the file and carries the system's own reason.
  const std::string error = ErrorOf("volumes = [\"" + std::string(1 << 20, 'p') + "\"]");
  // The start and the end of the message are checked separately; between them lies the shortened
  // path, whose exact length is left open here.
  EXPECT_THAT(error, HasSubstr("s.toml:1: volumes[0]: \""));
  EXPECT_THAT(error, HasSubstr(" characters): cannot open the volume file: File name too long"));
  // Bounds the entire message, which would exceed a million characters if the path were repeated
  // in full. On failure only the first 300 characters are printed, for the same reason.
  EXPECT_LT(error.size(), 200u) << error.substr(0, 300);
}

// Members by name or index; a member whose parameters are all This and
// out-cells takes the arguments a conforming caller passes by default.
TEST_F(ScenarioTest, AfterEntryCallsKeepTheirOrderAndArguments) {
  namespace sf = contract::scenario;
  // Three calls that each leave something to the defaults or use another form: the first gives no
  // `find`, the second no `args`, and the third passes an out-cell where This belongs and NULL for
  // the out-cell. SetDebugMask has to list its arguments because it takes a value, for which there
  // is no default.
  Scenario s = Parse(R"(
[[after_entry]]
protocol = "DebugMask"
member = "SetDebugMask"
args = ["this", "0x100000040"]
[[after_entry]]
protocol = "DebugMask"
member = 0
find = "image_handle"
[[after_entry]]
protocol = "DebugMask"
member = "GetDebugMask"
args = ["out", "null"]
)");
  // Each entry is the protocol's index, the member's index, the lookup and the arguments. Names
  // are resolved to indexes while parsing, so "GetDebugMask" and 0 give the same member. "null"
  // has no kind of its own: it is stored as the value 0.
  const std::vector<AfterEntryCall> expected = {
      {0, 1, sf::Lookup::kLocateProtocol, {{sf::Argument::kThis, 0}, {sf::Argument::kValue, 0x100000040ull}}},
      {0, 0, sf::Lookup::kImageHandle, {{sf::Argument::kThis, 0}, {sf::Argument::kOutCell, 0}}},
      {0, 0, sf::Lookup::kLocateProtocol, {{sf::Argument::kOutCell, 0}, {sf::Argument::kValue, 0}}},
  };
  EXPECT_EQ(s.firmware.afterEntry, expected);
}

TEST_F(ScenarioTest, LoadScenarioResolvesAgainstTheFilesDirectory) {
  // The scenario lies one level below `dir`, and c.fv exists only beside it. Resolving the
  // relative path against `dir` or the working directory would not find the volume.
  std::filesystem::create_directories(dir / "cases");
  std::ofstream(dir / "cases" / "c.fv") << "volume-c";
  std::ofstream(dir / "cases" / "s.toml") << "volumes = [\"c.fv\"]\n";
  Scenario s = LoadScenario(dir / "cases" / "s.toml", context);
  ASSERT_EQ(s.firmware.volumes.size(), 1u);
  EXPECT_EQ(s.firmware.volumes[0].path, (dir / "cases" / "c.fv").string());
  // A scenario file that does not exist is reported as the same type of error as a mistake inside
  // one, so callers need only one handler.
  EXPECT_THROW(LoadScenario(dir / "cases" / "missing.toml", context), InputError);
}

}  // namespace
}  // namespace qv::emu
