// The system table with its one configuration table, the HOB list
// (UEFI 2.10, 4.3; PI 1.8 Vol. 2, 5.1).
#include "Firmware.h"

#include <Guid/HobList.h>
#include <Pi/PiHob.h>

#include "Memory.h"
#include "Pool.h"

namespace qv::loader {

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
// The 8-byte header, two UINT32 and five 8-byte addresses make 8 + 8 + 40 = 56 bytes, so there is
// no padding for a HOB reader to trip over.
static_assert(sizeof(HandoffInfoTableHob) == 56);
static_assert(offsetof(HandoffInfoTableHob, EfiEndOfHobList) == 48);

constexpr UINT32 kHandoffHobVersion = 0x0009;
constexpr UINT32 kBootWithFullConfiguration = 0;
constexpr UINT32 kFirmwareRevision = 0x00010000;

const CHAR16 kFirmwareVendor[] = u"Quorvalin loader for QEMU q35";

}  // namespace

UINT32 Crc32(const VOID* data, UINTN size) {
  // Reflected polynomial 0xEDB88320, initial and final value all ones.
  const auto* bytes = static_cast<const UINT8*>(data);
  // With size 0 the loop never runs and the result is ~0xFFFFFFFF = 0.
  UINT32 crc = 0xFFFFFFFFu;
  for (UINTN i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      // 0 - 1 wraps to a mask of all ones and 0 - 0 stays zero, so the polynomial is applied
      // exactly when the bit shifted out was set.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

// Puts the handoff HOB and the end marker in one block of 56 + 8 = 64 bytes. The free range is
// reported equal to the whole memory range. Returns nullptr when the allocation fails.
VOID* BuildHobList(UINT64 memoryBottom, UINT64 memoryTop) {
  constexpr UINTN kSize = sizeof(HandoffInfoTableHob) + sizeof(EFI_HOB_GENERIC_HEADER);
  auto* list = static_cast<UINT8*>(LoaderAllocate(kSize, 8));
  if (list == nullptr) {
    return nullptr;
  }
  auto* phit = reinterpret_cast<HandoffInfoTableHob*>(list);
  phit->Header = EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_HANDOFF, sizeof(HandoffInfoTableHob), 0};
  phit->Version = kHandoffHobVersion;
  phit->BootMode = kBootWithFullConfiguration;
  phit->EfiMemoryTop = memoryTop;
  phit->EfiMemoryBottom = memoryBottom;
  phit->EfiFreeMemoryTop = memoryTop;
  phit->EfiFreeMemoryBottom = memoryBottom;
  // A reader steps from HOB to HOB by the length in each header, so the end marker must start
  // exactly 56 bytes in, where the handoff HOB's length points.
  auto* end = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(list + sizeof(HandoffInfoTableHob));
  *end = EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  phit->EfiEndOfHobList = reinterpret_cast<UINT64>(end);
  return list;
}

EFI_SYSTEM_TABLE* BuildSystemTable(EFI_BOOT_SERVICES* boot, EFI_RUNTIME_SERVICES* runtime, VOID* hobList) {
  auto* st = static_cast<EFI_SYSTEM_TABLE*>(LoaderAllocate(sizeof(EFI_SYSTEM_TABLE), 8));
  auto* entries = static_cast<EFI_CONFIGURATION_TABLE*>(LoaderAllocate(sizeof(EFI_CONFIGURATION_TABLE), 8));
  // Either allocation failing gives nullptr; callers never get a partly filled table.
  if (st == nullptr || entries == nullptr) {
    return nullptr;
  }
  // The entry points at the caller's HOB list, which must stay in place as long as the table is
  // used.
  entries[0] = EFI_CONFIGURATION_TABLE{gEfiHobListGuid, hobList};
  st->Hdr = EFI_TABLE_HEADER{EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  st->FirmwareVendor = const_cast<CHAR16*>(kFirmwareVendor);
  st->FirmwareRevision = kFirmwareRevision;
  st->RuntimeServices = runtime;
  st->BootServices = boot;
  st->NumberOfTableEntries = 1;
  st->ConfigurationTable = entries;
  // The checksum covers the whole table with its own CRC32 field still 0, as the header line above
  // left it. It has to come last: a field changed afterwards needs a new checksum.
  st->Hdr.CRC32 = Crc32(st, sizeof(EFI_SYSTEM_TABLE));
  return st;
}

}  // namespace qv::loader
