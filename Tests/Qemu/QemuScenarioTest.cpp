// Which scenarios the q35 run takes, and the loader command line it makes.
#include <Qemu/QemuScenario.h>

#include <Firmware/FirmwareConfig.h>

#include <gtest/gtest.h>

#include <fstream>

namespace qv::emu::qemu {
namespace {

class QemuScenarioTest : public ::testing::Test {
 protected:
  QemuPlan Plan(const std::string& text) {
    std::filesystem::path file = dir_ / "scenario.toml";
    std::ofstream(file) << text;
    return PlanQemuRun(file, ScenarioContext{QV_BUILD_DIR, QV_TEST_SOURCE_DIR}, "/default/Quorvalin.efi");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_ = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("qv-qemu-scenario-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(d);
    return d;
  }();
};

TEST_F(QemuScenarioTest, SubsetBecomesLoaderArguments) {
  struct Case {
    const char* name;
    std::string toml;
    std::string arguments;
  };
  const Case cases[] = {
      {"defaults", "", "cmos-print-level=0x0 acpi-table=1 config-database=1"},
      {"the sample board's keys",
       "entry_tpl = \"TPL_APPLICATION\"\n[protocols]\nacpi_table = true\nconfig_database = true\n"
       "[configuration_tables]\npresent = true\nhob_list = true\n"
       "[board]\ncmos_print_level = 0x80000042\nlpc_decode = false\nregister_window_bar = 0xFD000000\n",
       "cmos-print-level=0x80000042 acpi-table=1 config-database=1"},
      {"protocols absent", "[protocols]\nacpi_table = false\nconfig_database = false\n",
       "cmos-print-level=0x0 acpi-table=0 config-database=0"},
      {"injected failures",
       "[[fail]]\nservice = \"LocateProtocol\"\ncall = 2\nstatus = \"EFI_NOT_FOUND\"\n"
       "[[fail]]\nservice = \"ReadSection\"\nstatus = \"EFI_DEVICE_ERROR\"\n",
       "cmos-print-level=0x0 acpi-table=1 config-database=1 fail=LocateProtocol:2:0x800000000000000E "
       "fail=ReadSection:1:0x8000000000000007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QemuPlan plan = Plan(c.toml);
    EXPECT_EQ(plan.loaderArguments, c.arguments);
    EXPECT_EQ(plan.image, "/default/Quorvalin.efi");
  }
}

TEST_F(QemuScenarioTest, ImageComesFromTheScenario) {
  EXPECT_EQ(Plan("image = \"/elsewhere/driver.efi\"\n").image, "/elsewhere/driver.efi");
}

TEST_F(QemuScenarioTest, EverythingElseIsRefusedByName) {
  struct Case {
    const char* name;
    std::string toml;
    const char* key;
  };
  const Case cases[] = {
      {"entry TPL", "entry_tpl = \"TPL_NOTIFY\"\n", "entry_tpl can only be TPL_APPLICATION"},
      {"instruction budget", "instruction_budget = 5\n", "instruction_budget cannot be set"},
      {"table revision", "system_table_revision = 0x20046\n", "system_table_revision cannot be set"},
      {"no configuration tables", "[configuration_tables]\npresent = false\n", "configuration_tables.present can only be true"},
      {"print-level HOB", "[configuration_tables.print_level_hob]\nvalue = 0x40\n",
       "configuration_tables.print_level_hob cannot be set"},
      {"variables",
       "[[variables]]\nname = \"EFIDebug\"\nguid = \"59D1C24F-50F1-401A-B101-F33E0DAED443\"\ndata = \"40000000\"\n",
       "variables cannot be set"},
      {"hidden register window", "[board]\nregister_window_bar = \"hidden\"\n", "board.register_window_bar can only be 0xFD000000"},
      {"LPC decoding on", "[board]\nlpc_decode = true\n", "board.lpc_decode can only be false"},
      {"UART state", "[board.uart.3F8]\nlcr = 3\n", "board.uart describes the emulator's board"},
      {"a service the loader lacks", "[[fail]]\nservice = \"ConnectController\"\nstatus = \"EFI_NOT_FOUND\"\n",
       "fail[0].service: \"ConnectController\" is not a firmware service that returns a status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Plan(c.toml);
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("scenario.toml"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace qv::emu::qemu
