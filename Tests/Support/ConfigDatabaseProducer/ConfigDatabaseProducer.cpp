// A second, small boot-service driver for dispatch tests: it installs the
// board's Config Database protocol on a new handle, the producer the
// shipped driver's dependency expression waits for. Built by the image's
// toolchain, with the project's own UEFI definitions and no library.
#include <Protocol/ConfigDatabase.h>
#include <Uefi.h>

namespace {

// The one setting this producer knows: a board identifier (token 1) of 14.
constexpr UINT32 kBoardIdToken = 1;
constexpr UINT64 kBoardId = 14;

EFI_STATUS EFIAPI ConfigDatabaseGet(BOARD_CONFIG_DATABASE_PROTOCOL* This, UINT32 Token, UINT64* Value) {
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Token != kBoardIdToken) {
    return EFI_NOT_FOUND;
  }
  *Value = kBoardId;
  return EFI_SUCCESS;
}

BOARD_CONFIG_DATABASE_PROTOCOL mConfigDatabase = {1, ConfigDatabaseGet};

}  // namespace

extern "C" EFI_STATUS EFIAPI ProducerEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_HANDLE handle = nullptr;
  return SystemTable->BootServices->InstallProtocolInterface(&handle, &gBoardConfigDatabaseProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &mConfigDatabase);
}
