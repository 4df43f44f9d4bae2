// The loader's one run: machine set-up, the firmware the image expects,
// the image itself, its entry, the report, the exit.
#include <Uefi.h>

#include "Firmware.h"
#include "ImageLoader.h"
#include "Memory.h"
#include "Multiboot.h"
#include "Platform.h"
#include "Protocols.h"
#include "Report.h"
#include "Scenario.h"
#include "Services.h"
#include "Traps.h"

// Bounds of the loader in memory. Only the addresses of these symbols are used, as the range given
// to BuildHobList.
extern "C" uint8_t __load_start[];
extern "C" uint8_t __bss_end[];

namespace qv::loader {

namespace {

// Counts the terminating NUL, so a message shows at most 79 characters of the word.
constexpr UINT64 kMaxTokenShown = 80;

// The first word of `text`, for messages.
void CopyWord(const char* text, char* out, UINT64 size) {
  UINT64 n = 0;
  while (text[n] != '\0' && text[n] != ' ' && n + 1 < size) {
    out[n] = text[n];
    ++n;
  }
  out[n] = '\0';
}

// Multiboot passes 32-bit physical addresses; they are zero-extended here and used directly as
// pointers.
const MultibootModule* Modules(const MultibootInfo& info) {
  return reinterpret_cast<const MultibootModule*>(static_cast<UINT64>(info.modsAddr));
}

const VOID* ModuleBytes(const MultibootModule& module) {
  return reinterpret_cast<const VOID*>(static_cast<UINT64>(module.modStart));
}

UINT64 ModuleSize(const MultibootModule& module) { return module.modEnd - module.modStart; }

}  // namespace

extern "C" [[noreturn]] void LoaderMain(UINT32 magic, UINT32 infoAddress) {
  // Traps come first, ahead of any step that reads boot data or runs the image.
  InstallTraps();
  ReportBegin();
  // Checked before infoAddress is used, because without the magic that address means nothing.
  // ReportLoaderError does not return, so none of these checks needs an else branch.
  if (magic != kMultibootBootloaderMagic) {
    ReportLoaderError("not started by a multiboot loader", "");
  }
  const auto& info = *reinterpret_cast<const MultibootInfo*>(static_cast<UINT64>(infoAddress));
  // A field of the Multiboot information is valid only when its flag bit is set, so the flags are
  // tested before cmdline or modsAddr is read.
  if ((info.flags & kMultibootInfoCmdline) == 0) {
    ReportLoaderError("no command line", "");
  }
  if ((info.flags & kMultibootInfoMods) == 0 || info.modsCount == 0) {
    ReportLoaderError("no image module", "");
  }

  Scenario scenario;
  const char* badToken = nullptr;
  if (!ParseCommandLine(reinterpret_cast<const char*>(static_cast<UINT64>(info.cmdline)), &scenario, &badToken)) {
    char word[kMaxTokenShown];
    CopyWord(badToken, word, sizeof word);
    ReportLoaderError("bad command-line word", word);
  }
  // The parser accepts any service name that fits. A misspelt one is refused here, since it would
  // match no service and the run would look as if the failure had been tried.
  for (UINT32 i = 0; i < scenario.failureCount; ++i) {
    if (!IsFailableService(scenario.failures[i].service)) {
      ReportLoaderError("no such service to fail", scenario.failures[i].service);
    }
  }
  SetServiceFailures(scenario);

  UINT32 pciExpressId = PlacePciExpressWindow();
  if (scenario.hasCmosPrintLevel) {
    WriteCmosPrintLevel(scenario.cmosPrintLevel);
  }
  // Read after the optional write, so the report shows the value in effect, whether it came from
  // the scenario or was already in CMOS.
  UINT32 cmosPrintLevel = ReadCmosPrintLevel();

  EFI_BOOT_SERVICES* boot = BuildBootServices();
  EFI_RUNTIME_SERVICES* runtime = BuildRuntimeServices();
  VOID* hobList = BuildHobList(reinterpret_cast<UINT64>(__load_start), reinterpret_cast<UINT64>(__bss_end));
  // BuildSystemTable runs only when all three parts exist; a null from any of the four builders
  // ends in the same error.
  EFI_SYSTEM_TABLE* systemTable =
      boot && runtime && hobList ? BuildSystemTable(boot, runtime, hobList) : nullptr;
  if (systemTable == nullptr) {
    ReportLoaderError("out of loader memory", "system table");
  }

  // Handle order as the board's firmware would have it: volumes, then the
  // ACPI Table and Config Database producers, then the image.
  const MultibootModule* modules = Modules(info);
  char error[160];
  // Starts at 1 because module 0 is the image, which is loaded after the volumes and protocols are
  // installed.
  for (UINT32 i = 1; i < info.modsCount; ++i) {
    if (!InstallVolume(ModuleBytes(modules[i]), ModuleSize(modules[i]), error, sizeof error)) {
      ReportLoaderError("bad volume module", error);
    }
  }
  if (scenario.acpiTableProtocol && !InstallAcpiTableProtocol()) {
    ReportLoaderError("handle database full", "ACPI Table protocol");
  }
  if (scenario.configDatabaseProtocol && !InstallConfigDatabaseProtocol()) {
    ReportLoaderError("handle database full", "Config Database protocol");
  }

  LoadedDriver driver;
  if (!LoadDriverImage(ModuleBytes(modules[0]), ModuleSize(modules[0]), systemTable, &driver, error, sizeof error)) {
    ReportLoaderError("bad image module", error);
  }
  // Written before the entry is called, so these lines are in the report even if the image faults.
  ReportSetup(pciExpressId, cmosPrintLevel, driver);

  auto entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(driver.entryPoint);
  // The image runs as a plain call on the loader's stack. What it leaves behind is read only after
  // it returns.
  EFI_STATUS status = entry(driver.imageHandle, systemTable);
  ReportResultAndExit(status, driver.imageHandle);
}

}  // namespace qv::loader
