// Other drivers' calls after the entry on QEMU's q35 machine: each case
// gives what the case says, and what the emulator gives. Needs
// qemu-system-x86_64.
#include <AfterEntryCases.h>

#include <Machine/Machine.h>
#include <Qemu/QemuRun.h>

#include <gtest/gtest.h>

#include <ScratchDir.h>

#include <fstream>

namespace qv::emu::qemu {
namespace {

// Runs each shared after-entry case twice from one scenario file, first on QEMU and then on the
// emulator. The QEMU result is checked against the case's own expectations, and the emulator's
// output cells and UART text are then compared with QEMU's.
const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;

class QemuAfterEntryTest : public ::testing::TestWithParam<after_entry_cases::Case> {
 protected:
  void SetUp() override {
    options_.firmware = kBuild / "Firmware.bin";
    options_.qemu = FindQemu();
  }
  QemuOptions options_;
  qv::test::ScratchDir scratch_{"qemu-after-entry"};
};

TEST_P(QemuAfterEntryTest, GivesWhatTheCaseAndTheEmulatorGive) {
  const ScenarioContext context{kBuild, kSource};
  std::filesystem::path file = scratch_.Path() / "case.toml";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // either run reads it.
  std::ofstream(file) << GetParam().toml;
  QemuRun qemu = RunOnQemu(PlanQemuRun(file, context, kBuild / "Quorvalin.efi"), options_);
  after_entry_cases::ExpectCase(qemu.result, GetParam());

  Scenario s = LoadScenario(file, context);
  // The image is dereferenced without a fallback, so the loaded scenario must have one.
  RunResult e = RunMachine(s, ReadInputFile(*s.image, InputKind::kImage), s.image->string());
  // Equal sizes are required before the loop, which indexes both lists.
  ASSERT_EQ(e.afterEntry.size(), qemu.result.afterEntry.size());
  for (size_t i = 0; i < e.afterEntry.size(); ++i) {
    EXPECT_EQ(e.afterEntry[i].outCells, qemu.result.afterEntry[i].outCells) << i;
  }
  EXPECT_EQ(e.uartText, qemu.result.uartText);
}

INSTANTIATE_TEST_SUITE_P(Cases, QemuAfterEntryTest, ::testing::ValuesIn(after_entry_cases::Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::emu::qemu
