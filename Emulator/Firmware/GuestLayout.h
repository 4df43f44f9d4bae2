// Layouts of the firmware structures the guest reads, written from the UEFI
// and PI specifications. Pointers are guest addresses (uint64_t). Every
// member the firmware fills or the driver uses is checked against the
// offset the specification's layout gives, independently of the driver's
// own headers.
#pragma once

#include <Firmware/Guid.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::emu::guest {

// UEFI 2.10, 4.2.1.
struct TableHeader {
  // One 64-bit and four 32-bit fields pack without padding, 8 + 4 * 4 = 24 bytes, so the first
  // entry of a table that starts with this header lies at 0x18.
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  // Computed over HeaderSize bytes with this field taken as 0, so it has to be filled in after the
  // rest of the table is final.
  uint32_t CRC32;
  uint32_t Reserved;
};
// Both Offset functions below add this size, so a change here would move every service in both
// tables.
static_assert(sizeof(TableHeader) == 24);
static_assert(offsetof(TableHeader, Revision) == 8);
static_assert(offsetof(TableHeader, CRC32) == 16);

// The text read as a little-endian integer: the lowest byte, 0x49, is the first character "I" in
// guest memory, and the highest, 0x54, is the closing "T".
inline constexpr uint64_t kSystemTableSignature = 0x5453595320494249ull;      // "IBI SYST"
inline constexpr uint64_t kBootServicesSignature = 0x56524553544f4f42ull;     // "BOOTSERV"
inline constexpr uint64_t kRuntimeServicesSignature = 0x56524553544e5552ull;  // "RUNTSERV"
// Major version in the upper 16 bits, minor version times ten in the lower: 2.7 becomes
// 0x00020046.
inline constexpr uint32_t kUefi270Revision = (2u << 16) | 70u;

// UEFI 2.10, 4.3.1.
struct SystemTable {
  TableHeader Hdr;
  uint64_t FirmwareVendor;
  uint32_t FirmwareRevision;
  // FirmwareRevision ends at 0x24 and the next 8-byte field must start at 0x28. Naming the gap
  // makes it a member that can be zeroed like the others.
  uint32_t Pad;
  uint64_t ConsoleInHandle;
  uint64_t ConIn;
  uint64_t ConsoleOutHandle;
  uint64_t ConOut;
  uint64_t StandardErrorHandle;
  uint64_t StdErr;
  uint64_t RuntimeServices;
  uint64_t BootServices;
  // Counts elements of the array that ConfigurationTable points to, not bytes: entry i lies at
  // ConfigurationTable + 24 * i.
  uint64_t NumberOfTableEntries;
  uint64_t ConfigurationTable;
};
static_assert(offsetof(SystemTable, FirmwareVendor) == 0x18);
static_assert(offsetof(SystemTable, FirmwareRevision) == 0x20);
static_assert(offsetof(SystemTable, ConsoleInHandle) == 0x28);
static_assert(offsetof(SystemTable, RuntimeServices) == 0x58);
static_assert(offsetof(SystemTable, BootServices) == 0x60);
static_assert(offsetof(SystemTable, NumberOfTableEntries) == 0x68);
static_assert(offsetof(SystemTable, ConfigurationTable) == 0x70);
// The 24-byte header plus twelve 8-byte slots: 24 + 96 = 120 = 0x78.
static_assert(sizeof(SystemTable) == 0x78);

// UEFI 2.10, 4.6.
struct ConfigurationTable {
  Guid VendorGuid;
  uint64_t VendorTable;
};
static_assert(offsetof(ConfigurationTable, VendorTable) == 0x10);
// This size is also the stride of the array in guest memory, so tail padding would misplace each
// entry after the first.
static_assert(sizeof(ConfigurationTable) == 24);

// Boot services in table order (UEFI 2.10, 4.4.1); each entry is one 8-byte
// pointer after the 24-byte header.
enum class BootService : unsigned {
  // An enumerator's value is its slot number, so the order is the layout: inserting, dropping or
  // swapping one moves the affected services in the table, and kBootServiceNames has to follow.
  RaiseTPL,
  RestoreTPL,
  AllocatePages,
  FreePages,
  GetMemoryMap,
  AllocatePool,
  FreePool,
  CreateEvent,
  SetTimer,
  WaitForEvent,
  SignalEvent,
  CloseEvent,
  CheckEvent,
  InstallProtocolInterface,
  ReinstallProtocolInterface,
  UninstallProtocolInterface,
  HandleProtocol,
  // Holds slot 17, which has no service, so that RegisterProtocolNotify stays at slot 18, 24 + 8 *
  // 18 = 0xA8.
  Reserved,
  RegisterProtocolNotify,
  LocateHandle,
  LocateDevicePath,
  InstallConfigurationTable,
  LoadImage,
  StartImage,
  Exit,
  UnloadImage,
  ExitBootServices,
  GetNextMonotonicCount,
  Stall,
  SetWatchdogTimer,
  ConnectController,
  DisconnectController,
  OpenProtocol,
  CloseProtocol,
  OpenProtocolInformation,
  ProtocolsPerHandle,
  LocateHandleBuffer,
  LocateProtocol,
  InstallMultipleProtocolInterfaces,
  UninstallMultipleProtocolInterfaces,
  CalculateCrc32,
  CopyMem,
  SetMem,
  CreateEventEx,
  // One past the last slot and so the number of entries, 44. It has to stay last, since the name
  // array and the table size are derived from it.
  Count
};

// Indexed by the enumerator's value. One name too many does not compile, but a missing one only
// leaves the last entry empty, so the order has to be kept in step with the enum by hand.
inline constexpr std::array<std::string_view, static_cast<unsigned>(BootService::Count)> kBootServiceNames = {
    "RaiseTPL",
    "RestoreTPL",
    "AllocatePages",
    "FreePages",
    "GetMemoryMap",
    "AllocatePool",
    "FreePool",
    "CreateEvent",
    "SetTimer",
    "WaitForEvent",
    "SignalEvent",
    "CloseEvent",
    "CheckEvent",
    "InstallProtocolInterface",
    "ReinstallProtocolInterface",
    "UninstallProtocolInterface",
    "HandleProtocol",
    "Reserved",
    "RegisterProtocolNotify",
    "LocateHandle",
    "LocateDevicePath",
    "InstallConfigurationTable",
    "LoadImage",
    "StartImage",
    "Exit",
    "UnloadImage",
    "ExitBootServices",
    "GetNextMonotonicCount",
    "Stall",
    "SetWatchdogTimer",
    "ConnectController",
    "DisconnectController",
    "OpenProtocol",
    "CloseProtocol",
    "OpenProtocolInformation",
    "ProtocolsPerHandle",
    "LocateHandleBuffer",
    "LocateProtocol",
    "InstallMultipleProtocolInterfaces",
    "UninstallMultipleProtocolInterfaces",
    "CalculateCrc32",
    "CopyMem",
    "SetMem",
    "CreateEventEx"};

// AllocatePool, for instance, is slot 5 and lies at 24 + 8 * 5 = 64 = 0x40.
constexpr uint64_t Offset(BootService s) { return sizeof(TableHeader) + 8 * static_cast<uint64_t>(s); }
// Count is one slot past the end, so its offset is the size of the whole table, header included:
// 24 + 8 * 44 = 376 = 0x178.
inline constexpr uint64_t kBootServicesSize = Offset(BootService::Count);

// The offsets of the services the driver calls, as UEFI 2.10, 4.4.1 lays
// them out.
static_assert(Offset(BootService::RaiseTPL) == 0x18);
static_assert(Offset(BootService::RestoreTPL) == 0x20);
static_assert(Offset(BootService::AllocatePool) == 0x40);
static_assert(Offset(BootService::FreePool) == 0x48);
static_assert(Offset(BootService::InstallProtocolInterface) == 0x80);
static_assert(Offset(BootService::UninstallProtocolInterface) == 0x90);
static_assert(Offset(BootService::HandleProtocol) == 0x98);
static_assert(Offset(BootService::LocateHandle) == 0xB0);
static_assert(Offset(BootService::Stall) == 0xF8);
static_assert(Offset(BootService::LocateHandleBuffer) == 0x138);
static_assert(Offset(BootService::LocateProtocol) == 0x140);
static_assert(Offset(BootService::InstallMultipleProtocolInterfaces) == 0x148);
static_assert(Offset(BootService::UninstallMultipleProtocolInterfaces) == 0x150);
static_assert(Offset(BootService::CopyMem) == 0x160);
static_assert(Offset(BootService::SetMem) == 0x168);
// Catches an entry added or dropped after SetMem, which the offsets checked above would not show.
static_assert(kBootServicesSize == 0x178);

// Runtime services in table order (UEFI 2.10, 4.5.1).
enum class RuntimeService : unsigned {
  // As with the boot services, the position is the slot number and kRuntimeServiceNames has to
  // keep the same order.
  GetTime,
  SetTime,
  GetWakeupTime,
  SetWakeupTime,
  SetVirtualAddressMap,
  ConvertPointer,
  GetVariable,
  GetNextVariableName,
  SetVariable,
  GetNextHighMonotonicCount,
  ResetSystem,
  UpdateCapsule,
  QueryCapsuleCapabilities,
  QueryVariableInfo,
  Count
};

inline constexpr std::array<std::string_view, static_cast<unsigned>(RuntimeService::Count)> kRuntimeServiceNames = {
    "GetTime",
    "SetTime",
    "GetWakeupTime",
    "SetWakeupTime",
    "SetVirtualAddressMap",
    "ConvertPointer",
    "GetVariable",
    "GetNextVariableName",
    "SetVariable",
    "GetNextHighMonotonicCount",
    "ResetSystem",
    "UpdateCapsule",
    "QueryCapsuleCapabilities",
    "QueryVariableInfo"};

// The enums are distinct types, so the argument picks the overload, and a service's offset comes
// from its own enum. GetVariable is slot 6: 24 + 8 * 6 = 72 = 0x48.
constexpr uint64_t Offset(RuntimeService s) { return sizeof(TableHeader) + 8 * static_cast<uint64_t>(s); }
inline constexpr uint64_t kRuntimeServicesSize = Offset(RuntimeService::Count);
static_assert(Offset(RuntimeService::GetVariable) == 0x48);
static_assert(Offset(RuntimeService::SetVariable) == 0x58);
// Fourteen entries after the header: 24 + 8 * 14 = 136 = 0x88.
static_assert(kRuntimeServicesSize == 0x88);

// EFI_LOADED_IMAGE_PROTOCOL (UEFI 2.10, 9.1.1).
struct LoadedImage {
  uint32_t Revision;
  uint32_t Pad0;
  uint64_t ParentHandle;
  // The guest address of the table, not an embedded copy. Inside this struct the member's name
  // hides the SystemTable type.
  uint64_t SystemTable;
  uint64_t DeviceHandle;
  uint64_t FilePath;
  uint64_t Reserved;
  uint32_t LoadOptionsSize;
  // LoadOptionsSize ends at 0x34, and the pointer after it needs 8-byte alignment at 0x38.
  uint32_t Pad1;
  uint64_t LoadOptions;
  uint64_t ImageBase;
  uint64_t ImageSize;
  // The two 32-bit memory types share one 8-byte slot, at 0x50 and 0x54, so Unload follows at 0x58
  // without padding.
  uint32_t ImageCodeType;
  uint32_t ImageDataType;
  uint64_t Unload;
};
static_assert(offsetof(LoadedImage, ParentHandle) == 0x08);
static_assert(offsetof(LoadedImage, SystemTable) == 0x10);
static_assert(offsetof(LoadedImage, LoadOptionsSize) == 0x30);
static_assert(offsetof(LoadedImage, ImageBase) == 0x40);
static_assert(offsetof(LoadedImage, ImageSize) == 0x48);
static_assert(offsetof(LoadedImage, ImageCodeType) == 0x50);
static_assert(offsetof(LoadedImage, Unload) == 0x58);
static_assert(sizeof(LoadedImage) == 0x60);
inline constexpr uint32_t kLoadedImageRevision = 0x1000;
// Values of EFI_MEMORY_TYPE, the numbering that ImageCodeType and ImageDataType use.
inline constexpr uint32_t kEfiBootServicesCode = 3;
inline constexpr uint32_t kEfiBootServicesData = 4;

// EFI_FIRMWARE_VOLUME2_PROTOCOL (PI 1.8 Vol. 3, 3.4.1).
struct FirmwareVolume2 {
  uint64_t GetVolumeAttributes;
  uint64_t SetVolumeAttributes;
  uint64_t ReadFile;
  uint64_t ReadSection;
  uint64_t WriteFile;
  uint64_t GetNextFile;
  uint32_t KeySize;
  // Fills 0x34 to 0x38, because KeySize is the one 32-bit field among 8-byte ones.
  uint32_t Pad;
  uint64_t ParentHandle;
  uint64_t GetInfo;
  uint64_t SetInfo;
};
static_assert(offsetof(FirmwareVolume2, ReadFile) == 0x10);
static_assert(offsetof(FirmwareVolume2, ReadSection) == 0x18);
static_assert(offsetof(FirmwareVolume2, GetNextFile) == 0x28);
static_assert(offsetof(FirmwareVolume2, KeySize) == 0x30);
static_assert(offsetof(FirmwareVolume2, ParentHandle) == 0x38);
static_assert(offsetof(FirmwareVolume2, GetInfo) == 0x40);
static_assert(sizeof(FirmwareVolume2) == 0x50);

// EFI_ACPI_TABLE_PROTOCOL (UEFI 2.10, 21.2).
struct AcpiTableProtocol {
  // The guest calls through these slots by position, so swapping the two members would send an
  // install request to the uninstall routine.
  uint64_t InstallAcpiTable;
  uint64_t UninstallAcpiTable;
};
static_assert(offsetof(AcpiTableProtocol, InstallAcpiTable) == 0);
static_assert(offsetof(AcpiTableProtocol, UninstallAcpiTable) == 8);

// The board's Config Database protocol (board firmware's own interface).
struct ConfigDatabaseProtocol {
  // Takes a full 8 bytes, so Get lands at offset 8 with no padding member.
  uint64_t Revision;
  uint64_t Get;
};
static_assert(offsetof(ConfigDatabaseProtocol, Get) == 8);

// EFI_ACPI_DESCRIPTION_HEADER (ACPI 6.5, 5.2.6).
struct AcpiDescriptionHeader {
  // This and the two OEM fields are fixed-width text without a terminating zero, so they must be
  // read by length and not as C strings.
  char Signature[4];
  uint32_t Length;
  uint8_t Revision;
  // Set so that all bytes of the table, not just of this header, sum to 0 modulo 256. Any later
  // change to the table needs it computed again.
  uint8_t Checksum;
  char OemId[6];
  char OemTableId[8];
  uint32_t OemRevision;
  uint32_t CreatorId;
  uint32_t CreatorRevision;
};
static_assert(offsetof(AcpiDescriptionHeader, Length) == 4);
static_assert(offsetof(AcpiDescriptionHeader, Checksum) == 9);
static_assert(offsetof(AcpiDescriptionHeader, OemId) == 10);
static_assert(offsetof(AcpiDescriptionHeader, OemTableId) == 16);
// InstalledTable in Records.cpp reads this header by the plain offsets 4, 9, 10 and 16, so both
// have to agree.
static_assert(sizeof(AcpiDescriptionHeader) == 36);

// HOBs (PI 1.8 Vol. 3, 5.2-5.5).
inline constexpr uint16_t kHobTypeHandoff = 0x0001;
inline constexpr uint16_t kHobTypeGuidExtension = 0x0004;
// A reader steps from HOB to HOB until it meets this type, so a list without it has no end.
inline constexpr uint16_t kHobTypeEndOfList = 0xFFFF;

struct HobHeader {
  uint16_t HobType;
  // Covers the whole HOB, header included: the next one starts at this HOB's address plus
  // HobLength. Being 16 bits wide, it limits one HOB to 0xFFFF bytes.
  uint16_t HobLength;
  uint32_t Reserved;
};
static_assert(sizeof(HobHeader) == 8);

struct HandoffInfoTableHob {
  HobHeader Header;
  uint32_t Version;
  uint32_t BootMode;
  uint64_t EfiMemoryTop;
  uint64_t EfiMemoryBottom;
  uint64_t EfiFreeMemoryTop;
  uint64_t EfiFreeMemoryBottom;
  uint64_t EfiEndOfHobList;
};
static_assert(offsetof(HandoffInfoTableHob, EfiMemoryTop) == 0x10);
static_assert(offsetof(HandoffInfoTableHob, EfiEndOfHobList) == 0x30);
static_assert(sizeof(HandoffInfoTableHob) == 0x38);

struct GuidHob {
  // Only the fixed part. The data follows Name directly, at offset 24, and HobLength has to count
  // it too.
  HobHeader Header;
  Guid Name;
};
static_assert(offsetof(GuidHob, Name) == 8);
static_assert(sizeof(GuidHob) == 24);

}  // namespace qv::emu::guest
