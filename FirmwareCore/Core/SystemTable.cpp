// The system table, its configuration tables and the HOB list
// (UEFI 2.10, 4.3 and 4.6; PI 1.8 Vol. 3, 5).
#include "Firmware.h"

#include <Pi/PiHob.h>

#include "Bytes.h"
#include "Guids.h"
#include "Handles.h"
#include "Pool.h"
#include "ServiceGate.h"
#include "TableProtection.h"

namespace qv::firmware {

namespace {

// EFI_HOB_HANDOFF_INFO_TABLE (PI 1.8 Vol. 3, 5.3).
struct HandoffInfoTableHob {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
// 8 header bytes, two UINT32 and five 8-byte addresses make 56, with the last address at 48.
// Readers of the HOB list rely on these offsets, so padding or a reordered field would break them.
static_assert(sizeof(HandoffInfoTableHob) == 56);
static_assert(offsetof(HandoffInfoTableHob, EfiEndOfHobList) == 48);

// EFI_HOB_GUID_TYPE (PI 1.8 Vol. 3, 5.5): the header, the name, the data.
struct GuidHobHeader {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(GuidHobHeader) == 24);

constexpr UINT32 kHandoffHobVersion = 0x0009;
constexpr UINT32 kBootWithFullConfiguration = 0;
constexpr UINT32 kFirmwareRevision = 0x00010000;
// HobLength is a UINT16. Lengths are multiples of 8, so the largest that passes is 65528, which
// leaves 65504 bytes of data after the 24-byte header.
constexpr UINT64 kMaxHobLength = 0xFFFF;
constexpr UINT64 kAcpi20TableSize = 36;

const CHAR16 kFirmwareVendor[] = u"Quorvalin DXE firmware";

// The configuration table array takes one page: room for this many entries.
constexpr UINTN kConfigurationPage = 4096;
// An entry is a 16-byte GUID and an 8-byte pointer, so 4096 / 24 gives 170 entries.
constexpr UINTN kMaxConfigurationEntries = kConfigurationPage / sizeof(EFI_CONFIGURATION_TABLE);

EFI_SYSTEM_TABLE* mSystemTable;
// Keeps the array's address even while the system table shows a null ConfigurationTable because it
// has no entries; the next install writes here again.
EFI_CONFIGURATION_TABLE* mEntries;

UINT64 Align8(UINT64 n) { return (n + 7) & ~UINT64{7}; }

// Header and data, rounded up so that the next HOB starts on an 8-byte boundary: 5 bytes of data
// give 24 + 5 = 29, rounded to 32.
UINT64 GuidHobLength(UINT64 dataSize) { return Align8(sizeof(GuidHobHeader) + dataSize); }

// Writes one GUID HOB and returns where the next one goes. The stored length includes the padding,
// so a reader that adds HobLength lands on the same address. The cast to UINT16 relies on
// BuildHobList having checked the length against kMaxHobLength.
UINT8* PutGuidHob(UINT8* at, const EFI_GUID& name, const UINT8* data, UINT64 size) {
  UINT64 length = GuidHobLength(size);
  auto* hob = reinterpret_cast<GuidHobHeader*>(at);
  hob->Header = EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(length), 0};
  hob->Name = name;
  CopyBytes(at + sizeof(GuidHobHeader), data, size);
  return at + length;
}

}  // namespace

namespace {

// Reflected polynomial 0xEDB88320, initial and final value all ones (UEFI
// 2.10, 4.2.1), a byte at a time from a table.
constexpr auto kCrcTable = [] {
  struct Table {
    UINT32 entry[256];
  } t{};
  // Each entry is the CRC remainder of one byte value after eight shifts. For n = 128, seven
  // shifts bring the bit down to 1 and the eighth shifts it out and applies the polynomial, so
  // entry[128] is 0xEDB88320.
  for (UINT32 n = 0; n < 256; ++n) {
    UINT32 crc = n;
    for (int bit = 0; bit < 8; ++bit) {
      // 0 - 1 wraps to all ones and 0 - 0 stays 0, so the polynomial is applied exactly when the
      // bit shifted out is set, without a branch.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    t.entry[n] = crc;
  }
  return t;
}();

}  // namespace

// Zero bytes give 0, the complement of the initial value. A structure that holds its own CRC must
// have that field set to 0 before the call.
UINT32 Crc32(const VOID* data, UINTN size) {
  const auto* bytes = static_cast<const UINT8*>(data);
  UINT32 crc = 0xFFFFFFFFu;
  UINTN i = 0;
  // Eight bytes a turn: each turn of a loop is a block the emulated
  // processor enters.
  for (; size - i >= 8; i += 8) {
#pragma GCC unroll 8
    for (UINTN k = 0; k < 8; ++k) {
      crc = (crc >> 8) ^ kCrcTable.entry[(crc ^ bytes[i + k]) & 0xFF];
    }
  }
  for (; i < size; ++i) {
    crc = (crc >> 8) ^ kCrcTable.entry[(crc ^ bytes[i]) & 0xFF];
  }
  return ~crc;
}

// Works in two passes: the first adds up the size, which both allocations need, and the second
// writes the HOBs. Both must count the same HOBs with GuidHobLength, or the writes would run past
// the scratch space. Returns null when a HOB is too long or memory runs out.
VOID* BuildHobList(const Scenario& s, UINT64 memoryBottom, UINT64 memoryTop) {
  // The handoff HOB and the end marker are there in every list, so the smallest is 56 + 8 = 64
  // bytes.
  UINT64 size = sizeof(HandoffInfoTableHob) + sizeof(EFI_HOB_GENERIC_HEADER);
  for (UINT32 i = 0; i < s.guidHobCount; ++i) {
    if (GuidHobLength(s.guidHobs[i].data.size) > kMaxHobLength) {
      return nullptr;
    }
    size += GuidHobLength(s.guidHobs[i].data.size);
  }
  size += s.printLevelHobCount * GuidHobLength(sizeof s.printLevelHobValue);
  // Built at the arena's far end, then published whole into its pages.
  auto* pages = static_cast<UINT8*>(FirmwareTablePages(size));
  auto* list = pages != nullptr ? static_cast<UINT8*>(FirmwareScratch(size)) : nullptr;
  if (list == nullptr) {
    return nullptr;
  }
  auto* phit = reinterpret_cast<HandoffInfoTableHob*>(list);
  phit->Header = EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_HANDOFF, sizeof(HandoffInfoTableHob), 0};
  phit->Version = kHandoffHobVersion;
  phit->BootMode = kBootWithFullConfiguration;
  // The free range is given as the whole memory range; nothing is subtracted for what the firmware
  // has used.
  phit->EfiMemoryTop = phit->EfiFreeMemoryTop = memoryTop;
  phit->EfiMemoryBottom = phit->EfiFreeMemoryBottom = memoryBottom;
  UINT8* at = list + sizeof(HandoffInfoTableHob);
  for (UINT32 i = 0; i < s.guidHobCount; ++i) {
    at = PutGuidHob(at, s.guidHobs[i].name, s.guidHobs[i].data.data, s.guidHobs[i].data.size);
  }
  for (UINT32 i = 0; i < s.printLevelHobCount; ++i) {
    at = PutGuidHob(at, guids::kGenericVariable, reinterpret_cast<const UINT8*>(&s.printLevelHobValue),
                    sizeof s.printLevelHobValue);
  }
  auto* end = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(at);
  *end = EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  // The list still lies in scratch space, so the address is worked out for its final place: the
  // offset in scratch added to the start of the pages. It is the address of the end marker itself;
  // with no GUID HOBs that is pages + 56.
  phit->EfiEndOfHobList = reinterpret_cast<UINT64>(pages) + static_cast<UINT64>(at - list);
  PublishTable(pages, list, size);
  return pages;
}

// Starts with at most one configuration entry: the HOB list when the scenario asks for it,
// otherwise an ACPI 2.0 entry. With configuration tables off, the count is 0 and the table pointer
// null. Returns null when an allocation fails.
EFI_SYSTEM_TABLE* BuildSystemTable(const Scenario& s, EFI_BOOT_SERVICES* boot, EFI_RUNTIME_SERVICES* runtime,
                                   VOID* hobList) {
  auto* st = static_cast<EFI_SYSTEM_TABLE*>(FirmwareAllocate(sizeof(EFI_SYSTEM_TABLE), 8));
  auto* entries = static_cast<EFI_CONFIGURATION_TABLE*>(FirmwareTablePages(kConfigurationPage));
  if (st == nullptr || entries == nullptr) {
    return nullptr;
  }
  mSystemTable = st;
  mEntries = entries;
  UINTN count = 0;
  EFI_CONFIGURATION_TABLE first{};
  if (s.configurationTables) {
    if (s.hobList) {
      first = EFI_CONFIGURATION_TABLE{guids::kHobList, hobList};
    } else {
      VOID* rsdp = FirmwareTablePages(kAcpi20TableSize);
      if (rsdp == nullptr) {
        return nullptr;
      }
      first = EFI_CONFIGURATION_TABLE{guids::kAcpi20Table, rsdp};
    }
    PublishTable(entries, &first, sizeof first);
    count = 1;
  }
  st->Hdr = EFI_TABLE_HEADER{EFI_SYSTEM_TABLE_SIGNATURE, s.systemTableRevision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  st->FirmwareVendor = const_cast<CHAR16*>(kFirmwareVendor);
  st->FirmwareRevision = kFirmwareRevision;
  st->RuntimeServices = runtime;
  st->BootServices = boot;
  st->NumberOfTableEntries = count;
  st->ConfigurationTable = count != 0 ? entries : nullptr;
  // Comes last because the CRC covers the whole table, with its own field still 0 from the header
  // set above. A later change to a field needs a new CRC, as InstallConfigurationTable does.
  st->Hdr.CRC32 = Crc32(st, sizeof(EFI_SYSTEM_TABLE));
  return st;
}

void ProtectConfigurationTables(const EFI_SYSTEM_TABLE* st) {
  ProtectTable(mEntries, kConfigurationPage, contract::report::FirmwareTableKind::kConfigurationTable);
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = st->ConfigurationTable[i];
    if (SameGuid(entry.VendorGuid, guids::kHobList)) {
      const auto* phit = static_cast<const HandoffInfoTableHob*>(entry.VendorTable);
      UINT64 end = phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
      ProtectTable(phit, end - reinterpret_cast<UINT64>(phit), contract::report::FirmwareTableKind::kHobList);
    } else if (SameGuid(entry.VendorGuid, guids::kAcpi20Table)) {
      ProtectTable(entry.VendorTable, kAcpi20TableSize, contract::report::FirmwareTableKind::kAcpiRsdp);
    }
  }
}

EFI_STATUS EFIAPI InstallConfigurationTable(EFI_GUID* Guid, VOID* Table) {
  QV_SERVICE("InstallConfigurationTable");
  if (Guid == nullptr || mSystemTable == nullptr) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  UINTN count = mSystemTable->NumberOfTableEntries;
  UINTN at = 0;
  while (at < count && !SameGuid(mEntries[at].VendorGuid, *Guid)) {
    ++at;
  }
  if (at == count && Table == nullptr) {
    return scope.Return(EFI_NOT_FOUND);
  }
  if (at == count && count == kMaxConfigurationEntries) {
    return scope.Return(EFI_OUT_OF_RESOURCES);
  }
  // Add, update or (a null Table) remove the entry (UEFI 2.10, 7.5.6).
  OpenTable(mEntries, kConfigurationPage);
  if (Table == nullptr) {
    for (UINTN k = at + 1; k < count; ++k) {
      mEntries[k - 1] = mEntries[k];
    }
    --count;
  } else if (at == count) {
    mEntries[count++] = EFI_CONFIGURATION_TABLE{*Guid, Table};
  } else {
    mEntries[at].VendorTable = Table;
  }
  ProtectTable(mEntries, kConfigurationPage, contract::report::FirmwareTableKind::kConfigurationTable);
  mSystemTable->NumberOfTableEntries = count;
  mSystemTable->ConfigurationTable = count != 0 ? mEntries : nullptr;
  mSystemTable->Hdr.CRC32 = 0;
  mSystemTable->Hdr.CRC32 = Crc32(mSystemTable, sizeof(EFI_SYSTEM_TABLE));
  return scope.Return(EFI_SUCCESS);
}

}  // namespace qv::firmware
