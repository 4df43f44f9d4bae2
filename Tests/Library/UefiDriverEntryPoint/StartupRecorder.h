// Recording stand-ins for the functions that the entry and its start-up
// glue call: PrintLevelConstructor, PrintLevelDestructor,
// SerialPortInitialize and InstallBoardAcpiTables. Each one logs its call
// and arguments, what the module globals held at that moment and how many
// assertions had been reported, and returns the status the test chose.
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

namespace qv::test {

struct StartupCall {
  std::string function;
  EFI_HANDLE imageHandle;         // argument, when the function takes one
  EFI_SYSTEM_TABLE* systemTable;  // argument, when the function takes one
  bool globalsNull;               // gImageHandle, gST, gBS and gRT all null
  bool globalsCaptured;           // all four set from the entry's arguments
  std::size_t assertsBefore;      // assertions reported before this call
};

struct StartupScript {
  EFI_STATUS printLevelConstructor = EFI_SUCCESS;
  RETURN_STATUS serialPortInitialize = RETURN_SUCCESS;
  EFI_STATUS installer = EFI_SUCCESS;
  EFI_STATUS printLevelDestructor = EFI_SUCCESS;
  // The system table the entry is handed, to tell "captured" from "set".
  EFI_HANDLE expectedImageHandle = nullptr;
  EFI_SYSTEM_TABLE* expectedSystemTable = nullptr;
};

StartupScript& Script();
std::vector<StartupCall>& StartupCalls();
std::vector<std::string> StartupFunctions();

// Clears the script, the calls, the debug recorder and the module globals.
void ResetStartup();

}  // namespace qv::test
