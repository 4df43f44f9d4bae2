// The board's configuration-database protocol. The driver only requires that
// it be installed; the interface below is what the board firmware (and the
// emulator's model of it) publishes.
#pragma once

#include <Uefi.h>

inline EFI_GUID gBoardConfigDatabaseProtocolGuid = {
  0xE03E0D46, 0x5263, 0x4845, { 0xB0, 0xA4, 0x58, 0xD5, 0x7B, 0x31, 0x77, 0xE2 }
};

typedef struct _BOARD_CONFIG_DATABASE_PROTOCOL BOARD_CONFIG_DATABASE_PROTOCOL;

// Looks up one board setting by token; EFI_NOT_FOUND when the board has none.
typedef EFI_STATUS (EFIAPI *BOARD_CONFIG_DATABASE_GET)(IN BOARD_CONFIG_DATABASE_PROTOCOL *This, IN UINT32 Token, OUT UINT64 *Value);

struct _BOARD_CONFIG_DATABASE_PROTOCOL {
  UINT64                       Revision;
  BOARD_CONFIG_DATABASE_GET    Get;
};
