// The GUIDs the firmware installs or hands out and the tools look for,
// written here from their registry forms rather than taken from the
// driver's headers, so a wrong GUID on one side shows as a failed lookup
// instead of being shared with the driver. Each side makes its own GUID
// type from these (the firmware an EFI_GUID, the host its Guid).
// Freestanding.
#pragma once

#include <stdint.h>

namespace qv::contract::guids {

struct Value {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// {7739F24C-93D7-11D4-9A3A-0090273FC14D} (PI 1.8 Vol. 2, 5.1)
inline constexpr Value kHobList = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// {59D1C24F-50F1-401A-B101-F33E0DAED443}: the print-level HOB and variable vendor
inline constexpr Value kGenericVariable = {0x59D1C24F, 0x50F1, 0x401A, {0xB1, 0x01, 0xF3, 0x3E, 0x0D, 0xAE, 0xD4, 0x43}};
// {FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C} (UEFI 2.10, 20.2)
inline constexpr Value kAcpiTableProtocol = {0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};
// {E03E0D46-5263-4845-B0A4-58D57B3177E2}: the board's Config Database
inline constexpr Value kConfigDatabaseProtocol = {0xE03E0D46, 0x5263, 0x4845,
                                                  {0xB0, 0xA4, 0x58, 0xD5, 0x7B, 0x31, 0x77, 0xE2}};
// {220E73B6-6BDB-4413-8405-B974B108619A} (PI 1.8 Vol. 3, 3.4.1)
inline constexpr Value kFirmwareVolume2Protocol = {0x220E73B6, 0x6BDB, 0x4413,
                                                   {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
// {5B1B31A1-9562-11D2-8E3F-00A0C969723B} (UEFI 2.10, 9.1)
inline constexpr Value kLoadedImageProtocol = {0x5B1B31A1, 0x9562, 0x11D2,
                                               {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// {8868E871-E4F1-11D3-BC22-0080C73C8881}: ACPI 2.0 RSDP (UEFI 2.10, 4.6.1), the stand-in entry
// of a scenario that has configuration tables but no HOB list
inline constexpr Value kAcpi20Table = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

// {4C8A2451-C207-405B-9694-99EA13251341}: the Debug Mask protocol the image
// leaves on its handle, which the firmware calls after the entry
inline constexpr Value kDebugMaskProtocol = {0x4C8A2451, 0xC207, 0x405B, {0x96, 0x94, 0x99, 0xEA, 0x13, 0x25, 0x13, 0x41}};

}  // namespace qv::contract::guids
