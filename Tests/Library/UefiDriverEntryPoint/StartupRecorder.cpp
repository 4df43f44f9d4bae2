/*
 * Replaces the functions the driver entry calls with ones that log the call and return a scripted
 * status. Each replacement passes its name and arguments to Record, which adds a snapshot of the
 * module globals and the assertion count, and then answers from Script(). Script and call list are
 * shared by all tests in the program, so ResetStartup has to run between them.
 */
#include "StartupRecorder.h"

#include <Library/PrintLevelLib.h>
#include <Library/SerialPortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiDriverEntryPoint/DriverEntryPointReset.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Tests/Support/DebugLibRecorder/DebugRecorder.h>

namespace qv::test {
namespace {

void Record(const char* function, EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  const StartupScript& script = Script();
  EFI_SYSTEM_TABLE* st = script.expectedSystemTable;
  // Both flags can be false at once, when only some globals are set or they hold other values. The
  // null test on `st` comes first because the later terms read through it; with no expected table
  // set, `captured` is false.
  bool null = gImageHandle == nullptr && gST == nullptr && gBS == nullptr && gRT == nullptr;
  bool captured = st != nullptr && gImageHandle == script.expectedImageHandle && gST == st && gBS == st->BootServices &&
                  gRT == st->RuntimeServices;
  StartupCalls().push_back({function, imageHandle, systemTable, null, captured, RecordedAsserts().size()});
}

}  // namespace

StartupScript& Script() {
  static StartupScript script;
  return script;
}

std::vector<StartupCall>& StartupCalls() {
  static std::vector<StartupCall> calls;
  return calls;
}

std::vector<std::string> StartupFunctions() {
  std::vector<std::string> names;
  for (const StartupCall& call : StartupCalls()) {
    names.push_back(call.function);
  }
  return names;
}

// This clears the expected handle and table too, so a test that checks globalsCaptured must set
// them again afterwards.
void ResetStartup() {
  Script() = StartupScript{};
  StartupCalls().clear();
  ResetDebugRecorder();
  DriverEntryPointResetForTest();
}

}  // namespace qv::test

using qv::test::Script;

EFI_STATUS EFIAPI PrintLevelConstructor(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE* SystemTable) {
  qv::test::Record("PrintLevelConstructor", ImageHandle, SystemTable);
  return Script().printLevelConstructor;
}

EFI_STATUS EFIAPI PrintLevelDestructor(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE* SystemTable) {
  qv::test::Record("PrintLevelDestructor", ImageHandle, SystemTable);
  return Script().printLevelDestructor;
}

RETURN_STATUS EFIAPI SerialPortInitialize(VOID) {
  // The function takes no arguments, so null is logged for both.
  qv::test::Record("SerialPortInitialize", nullptr, nullptr);
  return Script().serialPortInitialize;
}

EFI_STATUS EFIAPI InstallBoardAcpiTables(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE* SystemTable) {
  qv::test::Record("InstallBoardAcpiTables", ImageHandle, SystemTable);
  return Script().installer;
}
