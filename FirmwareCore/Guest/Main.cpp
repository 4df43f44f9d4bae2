// The firmware's one run, the same on both machines: the scenario, the
// platform set-up, the DXE firmware the image expects, the image itself,
// its entry, the report, the exit.
#include <Uefi.h>

#include "AfterEntry.h"
#include "Console.h"
#include "Dispatcher.h"
#include "Firmware.h"
#include "Handles.h"
#include "ImageCall.h"
#include "ImageLoader.h"
#include "ImageProtection.h"
#include "LinuxBoot.h"
#include "Memory.h"
#include "PageProtection.h"
#include "Paging.h"
#include "Multiboot.h"
#include "Platform.h"
#include "Pool.h"
#include "Report.h"
#include "ReportChannel.h"
#include "Scenario.h"
#include "ServiceGate.h"
#include "TableProtection.h"
#include "Traps.h"

extern "C" uint8_t __load_start[];
extern "C" uint8_t __bss_end[];

namespace qv::firmware {

namespace {

// Filled once by DecodeScenario in Run. It sits at file level because CallEntry,
// InstallLateProducers and SubjectLoaded are handed to the dispatcher as hooks and get no scenario
// argument.
Scenario mScenario;

EFI_STATUS CallEntry(const LoadedDriver& driver, EFI_SYSTEM_TABLE* systemTable) {
  CallArguments arguments = {reinterpret_cast<UINT64>(driver.imageHandle), reinterpret_cast<UINT64>(systemTable), 0, 0};
  return CallImage(driver.entryPoint, arguments, mScenario.imageStackTop);
}

// The entry's result, what other drivers then do with the image's
// protocols, and the end of the run.
[[noreturn]] void FinishRun(EFI_STATUS status, EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  ReportEntryResult(status);
  RunAfterEntryCalls(mScenario, systemTable, imageHandle);
  ReportRunEndAndExit(imageHandle);
}

void InstallProducers(bool late) {
  const Scenario& s = mScenario;
  auto now = [&](UINT32 bit) { return ((s.lateProtocols & bit) != 0) == late; };
  if (s.acpiTableProtocol && now(contract::scenario::kProtocolAcpiTable) && !InstallAcpiTableProtocol()) {
    ReportFirmwareError("handle database full:", "ACPI Table protocol");
  }
  if (s.configDatabaseProtocol && now(contract::scenario::kProtocolConfigDatabase) &&
      !InstallConfigDatabaseProtocol(s.configEntries, s.configEntryCount)) {
    ReportFirmwareError("handle database full:", "Config Database protocol");
  }
}

bool InstallLateProducers() {
  const Scenario& s = mScenario;
  bool any = (s.acpiTableProtocol && (s.lateProtocols & contract::scenario::kProtocolAcpiTable) != 0) ||
             (s.configDatabaseProtocol && (s.lateProtocols & contract::scenario::kProtocolConfigDatabase) != 0);
  InstallProducers(true);
  return any;
}

// Below the image's stack, its lowest page and up to kStackGuardBelow more
// (not into the image) are unmapped, so that a frame far larger than a page
// (1 MiB and more, its lowest byte written first, as code built without
// stack probes does) still lands in the guard; the rest of the stack is
// read-write and not executable, as is what follows it up to the next
// 2 MiB, so that one entry of the page tables says it.
constexpr UINT64 kStackGuardBelow = 2 * 1024 * 1024;
constexpr UINT64 kLargePage = 2 * 1024 * 1024;

void GuardImageStack(UINT64 stackTop, UINT64 imageEnd) {
  constexpr UINT64 kPage = contract::scenario::kGuardPageSize;
  const UINT64 base = stackTop - contract::scenario::kImageStackBytes;
  const UINT64 end = base + kPage;
  UINT64 low = base > kStackGuardBelow ? base - kStackGuardBelow : kPage;
  imageEnd = (imageEnd + kPage - 1) & ~(kPage - 1);
  if (imageEnd > low && imageEnd <= base) {
    low = imageEnd;
  }
  ProtectPages(base, ((stackTop + kLargePage - 1) & ~(kLargePage - 1)) - base, kPageRead | kPageWrite);
  Report(report::Guard{low, end - low, static_cast<UINT32>(report::GuardKind::kStack), 0, 0});
  ProtectPages(low, end - low, 0);
}

void SubjectLoaded(const LoadedDriver& driver) { ReportImage(driver, mScenario.imageStackTop); }

// The volumes' driver files, dispatched; the subject's status is the run's.
[[noreturn]] void Dispatch(EFI_SYSTEM_TABLE* systemTable) {
  const Scenario& s = mScenario;
  DispatchHooks hooks{CallEntry, InstallLateProducers, SubjectLoaded};
  DispatchOutcome outcome;
  char error[160];
  if (!DispatchDrivers(s.volumes, s.volumeCount, s.dispatchBases, s.dispatchBaseCount, s.dispatchSubject,
                       systemTable, hooks, &outcome, error, sizeof error)) {
    ReportFirmwareError("cannot dispatch:", error);
  }
  if (!outcome.subjectStarted) {
    ReportNoResultAndExit();
  }
  FinishRun(outcome.subjectStatus, outcome.subjectHandle, systemTable);
}

[[noreturn]] void Run(const VOID* blob, UINT64 size) {
  const char* why = nullptr;
  if (!DecodeScenario(blob, size, &mScenario, &why)) {
    ReportFirmwareError("bad scenario:", why);
  }
  const Scenario& s = mScenario;
  bool q35 = s.platform == contract::scenario::Platform::kQemuQ35;
  SetReportSink(q35 ? DebugConsoleSink : DoorbellSink);
  ReportBegin(q35 ? report::Platform::kQ35 : report::Platform::kBoard);
  SetStopHandler(ReportStoppedAndExit);
  if (q35) {
    UINT32 pciExpressId = PlacePciExpressWindow();
    if (s.hasCmosPrintLevel) {
      WriteCmosPrintLevel(s.cmosPrintLevel);
    }
    for (UINT64 i = 0; i + 1 < s.cmosBytes.size; i += 2) {
      WriteCmos(s.cmosBytes.data[i], s.cmosBytes.data[i + 1]);
    }
    ReportPlatform(pciExpressId, ReadCmosPrintLevel());
  }
  SetServiceFailures(s.failures, s.failureCount);
  bool guards = (s.guards & contract::scenario::kGuardsOn) != 0;
  // Both machines take the guards from these page tables.
  if (guards) {
    SetPageProtector(ProtectWithPageTables);
  }
  SetPoolGuards(guards, (s.guards & contract::scenario::kGuardBefore) != 0);
  SetPoolQuarantine(s.quarantineBytes, (s.guards & contract::scenario::kGuardNoReuse) != 0);
  SetTableGuards(guards);

  EFI_BOOT_SERVICES* boot = BuildBootServices(s.systemTableRevision, s.entryTpl);
  EFI_RUNTIME_SERVICES* runtime = BuildRuntimeServices(s.systemTableRevision);
  VOID* hobList = BuildHobList(s, reinterpret_cast<UINT64>(__load_start), reinterpret_cast<UINT64>(__bss_end));
  // BuildSystemTable runs only when all three parts exist, so the one null check below covers a
  // failure of any of the four builders.
  EFI_SYSTEM_TABLE* systemTable = boot && runtime && hobList ? BuildSystemTable(s, boot, runtime, hobList) : nullptr;
  if (systemTable == nullptr) {
    ReportFirmwareError("out of firmware memory:", "system table");
  }
  ProtectConfigurationTables(systemTable);
  for (UINT32 i = 0; i < s.variableCount; ++i) {
    if (!AddVariable(s.variables[i])) {
      ReportFirmwareError("variable store full:", "scenario variables");
    }
  }

  // Handle order as the board's firmware would have it: volumes, then the
  // ACPI Table and Config Database producers, then the image.
  char error[160];
  for (UINT32 i = 0; i < s.volumeCount; ++i) {
    if (!InstallVolume(s.volumes[i].data, s.volumes[i].size, error, sizeof error)) {
      ReportFirmwareError("bad volume:", error);
    }
  }
  // Producers marked late are left out here; they arrive only through the dispatcher's
  // InstallLateProducers hook.
  InstallProducers(false);
  // Dispatch does not return, so everything below is the path for a single image.
  if (s.dispatch) {
    Dispatch(systemTable);
  }

  LoadedDriver driver;
  if (!LoadDriverImage(s.image.data, s.image.size, s.imageBase, systemTable, &driver, error, sizeof error)) {
    ReportFirmwareError("bad image:", error);
  }
  ReportImage(driver, s.imageStackTop);
  if (guards) {
    Report(report::Guard{0, contract::scenario::kGuardPageSize, static_cast<UINT32>(report::GuardKind::kNull), 0, 0});
    ProtectPages(0, contract::scenario::kGuardPageSize, 0);
    if (s.imageStackTop != 0) {
      GuardImageStack(s.imageStackTop, driver.base + driver.size);
    }
    ReportImageProtections(*driver.headers, driver.base);
  }
  EFI_STATUS status = CallEntry(driver, systemTable);
  if (PoolLiveSlackFault()) {
    ReportStoppedAndExit();
  }
  FinishRun(status, driver.imageHandle, systemTable);
}

}  // namespace

// QEMU: the scenario is the first multiboot module; a Linux kernel, its
// initrd and its command line may follow it.
extern "C" [[noreturn]] void MultibootMain(UINT32 magic, UINT32 infoAddress) {
  InstallTraps();
  SetReportSink(DebugConsoleSink);
  if (magic != kMultibootBootloaderMagic) {
    ReportFirmwareError("not started by a multiboot loader", "");
  }
  const auto& info = *reinterpret_cast<const MultibootInfo*>(static_cast<UINT64>(infoAddress));
  if ((info.flags & kMultibootInfoMods) == 0 || (info.modsCount != 1 && info.modsCount != kLinuxBootModules)) {
    ReportFirmwareError("no scenario module", "");
  }
  const auto* modules = reinterpret_cast<const MultibootModule*>(static_cast<UINT64>(info.modsAddr));
  const char* why = nullptr;
  if (info.modsCount == kLinuxBootModules && !PrepareLinuxBoot(info, modules + 1, &why)) {
    ReportFirmwareError("cannot boot Linux:", why);
  }
  const auto& module = modules[0];
  Run(reinterpret_cast<const VOID*>(static_cast<UINT64>(module.modStart)), module.modEnd - module.modStart);
}

// The emulator: the host put the scenario in memory.
extern "C" [[noreturn]] void FirmwareMain64(UINT64 scenario, UINT64 size) {
  // The engine and publisher are set up before Run, so its copies, fills and table writes can use
  // them from the start.
  UseMemoryEngine();
  SetTablePublisher(PublishThroughEngine);
  SetReportSink(DoorbellSink);
  Run(reinterpret_cast<const VOID*>(scenario), size);
}

}  // namespace qv::firmware
