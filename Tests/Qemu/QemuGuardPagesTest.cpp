// Guard pages on QEMU, through the firmware's own page tables and its
// page-fault handler: each fault of the faulty test driver is reported as
// on the emulator (kind, access, address, place, buffer). Needs
// qemu-system-x86_64.
#include <Machine/Machine.h>
#include <Qemu/QemuRun.h>

#include "../FaultyDriver/FaultKinds.h"

#include <gtest/gtest.h>

#include <ScratchDir.h>

#include <fstream>

namespace qv::emu::qemu {
namespace {

// Makes a test driver commit one chosen memory fault per case, on QEMU and on the emulator with
// the same guard settings, and compares the two fault records. The fault number reaches the driver
// through the scenario's config database. Each case also names the kind it expects, so agreement
// between the machines is not enough by itself. One case commits no fault and must simply return.
const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;
const std::filesystem::path kDriver = kBuild / "Tests/FaultyDriver/FaultyDriver.efi";

struct QemuFaultCase {
  const char* name;
  unsigned fault;
  bool guardBefore;
  const char* kind;  // nullptr: the run returns
  // The emulator traps a buffer's slack and catches the image's write
  // there; QEMU's pool finds it at the FreePool. Then the fault's kind,
  // address and buffer agree, and its access is each machine's own.
  bool slackWrite = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const QemuFaultCase& c, std::ostream* out) { *out << c.name; }

class QemuGuardFaultTest : public ::testing::TestWithParam<QemuFaultCase> {};

TEST_P(QemuGuardFaultTest, IsReportedAsOnTheEmulator) {
  const QemuFaultCase& c = GetParam();
  qv::test::ScratchDir scratch("qemu-guard");  // of this process: test runs side by side do not share it
  auto scenario = scratch.Path() / "fault.toml";
  std::ofstream(scenario) << "image = \"" << kDriver.string() << "\"\n[config_database]\n\"" << kFaultToken
                          << "\" = " << c.fault << "\n";
  QemuOptions options;
  options.firmware = kBuild / "Firmware.bin";
  options.qemu = FindQemu();
  options.guards = GuardOptions{true, c.guardBefore};
  ScenarioContext context{kBuild, kSource};
  RunResult q = RunOnQemu(PlanQemuRun(scenario, context, kDriver), options).result;
  MachineOptions machine;
  machine.guards = options.guards;
  RunResult e =
      RunMachine(LoadScenario(scenario, context), ReadInputFile(kDriver, InputKind::kImage), kDriver.string(), machine);

  EXPECT_EQ(q.protectedSections, e.protectedSections);
  EXPECT_FALSE(q.protectedSections.empty());
  if (c.kind == nullptr) {
    EXPECT_EQ(q.stop, StopKind::Returned) << q.stopMessage;
    EXPECT_FALSE(q.memoryFault);
    return;
  }
  ASSERT_TRUE(q.memoryFault) << q.stopMessage;
  ASSERT_TRUE(e.memoryFault) << e.stopMessage;
  EXPECT_EQ(q.ExitCode(), 3);
  EXPECT_EQ(q.memoryFault->kind, c.kind);
  EXPECT_EQ(q.memoryFault->kind, e.memoryFault->kind);
  if (c.slackWrite) {
    EXPECT_EQ(q.memoryFault->access, "free");
    EXPECT_EQ(e.memoryFault->access, "write");
    EXPECT_EQ(q.memoryFault->address, e.memoryFault->address);
    EXPECT_EQ(q.memoryFault->bufferOffset, e.memoryFault->bufferOffset);
    ASSERT_TRUE(q.memoryFault->buffer && e.memoryFault->buffer);
    EXPECT_EQ(q.memoryFault->buffer->address, e.memoryFault->buffer->address);
    return;
  }
  EXPECT_EQ(q.memoryFault->access, e.memoryFault->access);
  EXPECT_EQ(q.memoryFault->address, e.memoryFault->address);
  EXPECT_EQ(q.memoryFault->rip, e.memoryFault->rip);
  EXPECT_EQ(q.memoryFault->imageOffset, e.memoryFault->imageOffset);
  EXPECT_EQ(q.memoryFault->service, e.memoryFault->service);
  EXPECT_EQ(q.memoryFault->buffer.has_value(), e.memoryFault->buffer.has_value());
  EXPECT_EQ(q.memoryFault->bufferOffset, e.memoryFault->bufferOffset);
  EXPECT_EQ(q.memoryFault->table, e.memoryFault->table);
  EXPECT_EQ(q.memoryFault->width, 0u) << "a page fault does not give the access's width";
}

INSTANTIATE_TEST_SUITE_P(
    FaultyDriver, QemuGuardFaultTest,
    ::testing::Values(
        QemuFaultCase{"None", kFaultNone, false, nullptr},
        QemuFaultCase{"OverflowByCopy", kFaultOverflowCopy, false, "heap-overflow"},
        QemuFaultCase{"UnderflowByCopy", kFaultUnderflowCopy, true, "heap-underflow"},
        QemuFaultCase{"OverflowByStore", kFaultOverflowStore, false, "heap-overflow"},
        QemuFaultCase{"UnderflowByStore", kFaultUnderflowStore, true, "heap-underflow"},
        QemuFaultCase{"ReadAhead", kFaultReadAhead, false, "heap-overflow"},
        QemuFaultCase{"ReadBehind", kFaultReadBehind, true, "heap-underflow"},
        QemuFaultCase{"UseAfterFree", kFaultUseAfterFree, false, "use-after-free"},
        QemuFaultCase{"DoubleFree", kFaultDoubleFree, false, "double-free"},
        QemuFaultCase{"OverflowOfAPageBuffer", kFaultPageOverflow, false, "heap-overflow"},
        QemuFaultCase{"UnderflowOfAPageBufferWithTheGuardAfter", kFaultPageUnderflow, false, "heap-underflow"},
        QemuFaultCase{"UseOfAPageBufferAfterFreePages", kFaultPageUseAfterFree, false, "use-after-free"},
        QemuFaultCase{"DoubleFreePages", kFaultPageDoubleFree, false, "double-free"},
        QemuFaultCase{"InvalidFree", kFaultInvalidFree, false, "invalid-free"},
        QemuFaultCase{"NullRead", kFaultNullRead, false, "null-access"},
        QemuFaultCase{"StackOverflow", kFaultStackOverflow, false, "stack-overflow"},
        QemuFaultCase{"WriteToCode", kFaultWriteCode, false, "write-to-code"},
        QemuFaultCase{"ExecuteFromData", kFaultExecuteData, false, "execute-from-data"},
        QemuFaultCase{"ReadOnlyStoreAfterADataStore", kFaultDataThenReadOnlyStore, false, "write-to-code"},
        QemuFaultCase{"NullMemberWriteAfterAStackStore", kFaultNullMemberWrite, false, "null-access"},
        QemuFaultCase{"FrameLargerThanAGuardPage", kFaultLargeFrame, false, "stack-overflow"},
        QemuFaultCase{"ExecuteFromAPoolBuffer", kFaultExecutePool, false, "execute-from-data"},
        QemuFaultCase{"ExecuteFromTheStack", kFaultExecuteStack, false, "execute-from-data"},
        QemuFaultCase{"OverrunInTheSlackFoundAtFree", kFaultSlackOverflow, false, "heap-overflow", true},
        QemuFaultCase{"WriteToTheHobList", kFaultWriteHobList, false, "write-to-firmware-table"},
        QemuFaultCase{"WriteToTheConfigurationTable", kFaultWriteConfigurationTable, false, "write-to-firmware-table"},
        QemuFaultCase{"UseAfterFreeOnceFreedPagesAreReused", kFaultUseAfterFreeAfterReuse, false, "use-after-free"},
        QemuFaultCase{"WriteToAnEntryInstallConfigurationTableAdded", kFaultWriteInstalledConfigurationEntry, false,
                      "write-to-firmware-table"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::emu::qemu
