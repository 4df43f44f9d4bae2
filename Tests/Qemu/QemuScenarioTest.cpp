// Which scenario keys a q35 run takes.
#include <Qemu/QemuScenario.h>

#include <Firmware/FirmwareConfig.h>

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

namespace qv::emu::qemu {
namespace {

// Checks how a scenario file becomes a plan for a q35 run, without starting QEMU. Plan writes the
// given text to a file in a directory made for the test and passes it to PlanQemuRun with a
// default image path. The tests then read the accepted values out of the plan, or expect an
// InputError that names the refused key.
class QemuScenarioTest : public ::testing::Test {
 protected:
  QemuPlan Plan(const std::string& text) {
    std::filesystem::path file = dir_ / "scenario.toml";
    std::ofstream(file) << text;
    // The default image path does not have to exist; planning just carries it into the result.
    return PlanQemuRun(file, ScenarioContext{QV_BUILD_DIR, QV_TEST_SOURCE_DIR}, "/default/Quorvalin.efi");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Created with the fixture object, when the current test is already known. The test name in the
  // path keeps tests that run in parallel apart.
  std::filesystem::path dir_ = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("qv-qemu-scenario-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(d);
    return d;
  }();
};

// Both machines run one firmware, so every firmware key reaches q35 as it
// reaches the emulator; of the board only the CMOS print level does.
TEST_F(QemuScenarioTest, FirmwareKeysAndTheCmosPrintLevelAreTaken) {
  // The last two board keys are accepted because they state the one value each may have on q35;
  // the refusal test below gives them other values.
  QemuPlan plan = Plan(
      "entry_tpl = \"TPL_NOTIFY\"\nsystem_table_revision = 0x20046\n"
      "[protocols]\nacpi_table = false\n"
      "[configuration_tables.print_level_hob]\nvalue = 0x40\n"
      "[[variables]]\nname = \"EFIDebug\"\nguid = \"59D1C24F-50F1-401A-B101-F33E0DAED443\"\ndata = \"40000000\"\n"
      "[[fail]]\nservice = \"ReadSection\"\ncall = 2\nstatus = \"EFI_DEVICE_ERROR\"\n"
      "[board]\ncmos_print_level = 0x80000042\nlpc_decode = false\nregister_window_bar = 0xFD000000\n");
  EXPECT_EQ(plan.cmosPrintLevel, 0x80000042u);
  // TPL_NOTIFY is 16 in the UEFI specification, so the name has been turned into its number.
  EXPECT_EQ(plan.scenario.firmware.entryTpl, 16u);
  EXPECT_FALSE(plan.scenario.firmware.acpiTableProtocol);
  ASSERT_EQ(plan.scenario.firmware.failures.size(), 1u);
  EXPECT_EQ(plan.scenario.firmware.failures[0].call, 2u);
  ASSERT_EQ(plan.scenario.firmware.variables.size(), 1u);
  EXPECT_EQ(plan.image, "/default/Quorvalin.efi");
}

TEST_F(QemuScenarioTest, ImageComesFromTheScenario) {
  // An image named in the scenario wins over the default that Plan passes in.
  EXPECT_EQ(Plan("image = \"/elsewhere/driver.efi\"\n").image, "/elsewhere/driver.efi");
}

// CMOS bytes the firmware writes before the driver starts: the print
// level's four (0x7A..0x7D, also as board.cmos bytes) and the rest of the
// battery-backed bytes; the clock's registers stay QEMU's.
TEST_F(QemuScenarioTest, CmosBytesAreTakenAndThePrintLevelsFourMakeThePrintLevel) {
  QemuPlan plan = Plan("[board.cmos]\n\"0x7A\" = 0x42\n\"0x7D\" = 0x80\n\"0x10\" = 0x22\n\"127\" = 1\n");
  EXPECT_EQ(plan.cmosPrintLevel, 0x80000042u);
  const std::vector<std::pair<uint8_t, uint8_t>> others = {{0x10, 0x22}, {0x7F, 1}};
  EXPECT_EQ(plan.cmosBytes, others);
}

TEST_F(QemuScenarioTest, TheEmulatorsOwnBoardAndBudgetAreRefusedByFileLineAndName) {
  struct Case {
    const char* name;
    std::string toml;
    const char* message;  // after the scenario's path
  };
  const Case cases[] = {
      {"instruction budget", "instruction_budget = 5\n", ":1: instruction_budget: cannot be set"},
      {"hidden register window", "[board]\nregister_window_bar = \"hidden\"\n",
       ":2: board.register_window_bar: can only be 0xFD000000"},
      {"LPC decoding on", "[board]\nlpc_decode = true\n", ":2: board.lpc_decode: can only be false"},
      {"UART state", "[board.uart.3F8]\nlcr = 3\n", ":1: board.uart: describes the emulator's board"},
      {"a clock register", "[board]\ncmos_print_level = 0x40\ncmos = { \"0x0B\" = 6 }\n",
       ":3: board.cmos.0x0B: is a clock or status register of q35's RTC"},
      {"a service the firmware lacks", "[[fail]]\nservice = \"ConnectController\"\nstatus = \"EFI_NOT_FOUND\"\n",
       ":2: fail[0].service: \"ConnectController\" is a service the firmware does not provide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Plan(c.toml);
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find("scenario.toml" + std::string(c.message)), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace qv::emu::qemu
