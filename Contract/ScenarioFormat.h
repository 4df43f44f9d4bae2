// The one encoding in which a run's scenario reaches the firmware, on both
// machines: a header and a list of records, all little-endian and 8-byte
// aligned. The emulator writes it into guest memory; on QEMU it is the one
// multiboot module. The host encodes it (Emulator/Firmware/ScenarioEncoder),
// the firmware decodes it (FirmwareCore/Core/Scenario). Freestanding.
#pragma once

#include <stdint.h>

namespace qv::contract::scenario {

inline constexpr uint64_t kMagic = 0x314E454353565151ull;  // "QQVSCEN1"
inline constexpr uint32_t kVersion = 1;

struct Header {
  uint64_t magic;
  uint32_t version;
  uint32_t recordCount;
  uint64_t totalSize;  // header and records
};
static_assert(sizeof(Header) == 24);

// Each record: this header, `length` payload bytes, zero padding to 8.
struct RecordHeader {
  uint32_t tag;
  uint32_t length;
};
static_assert(sizeof(RecordHeader) == 8);

enum class Platform : uint32_t {
  kEmulatedBoard = 1,  // the emulator: board set up by the host, report through the doorbell
  kQemuQ35 = 2,        // QEMU q35: the firmware sets up the PCIe window and CMOS itself
};

enum class Tag : uint32_t {
  kPlatform = 1,             // u32 Platform
  kImage = 2,                // the PE32+ file
  kImageBase = 3,            // u64 where the image is loaded
  kImageStackTop = 4,        // u64 top of the stack the entry runs on
  kVolume = 5,               // a firmware volume, in handle order
  kEntryTpl = 6,             // u64
  kSystemTableRevision = 7,  // u32
  kProtocols = 8,            // u32 bits: kProtocolAcpiTable, kProtocolConfigDatabase
  kConfigurationTables = 9,  // u32 bits: kTablesPresent, kTablesHobList
  kGuidHob = 10,             // 16-byte GUID, then the data
  kPrintLevelHobs = 11,      // u64 value, u32 count, u32 0
  kFailure = 12,             // u32 service index (catalogue), u32 0, u64 call, u64 status
  kVariable = 13,            // 16-byte GUID, u32 attributes, u32 name chars, name (UTF-16, no NUL), data
  kConfigDatabaseEntry = 14, // u32 token, u32 0, u64 value
  kCmosPrintLevel = 15,      // u32 (q35 only: written to CMOS 0x7A..0x7D before the run)
  kDispatch = 16,            // u32 subject driver file, u32 late-protocol bits, u64 load base per driver file
  kGuards = 17,              // u32 bits: kGuardsOn, kGuardBefore, kGuardNoReuse (absent: no guards)
  kCmosBytes = 18,           // u8 index, u8 value pairs (q35 only: written to CMOS after the print level)
  kQuarantine = 19,          // u64 freed pool bytes held back from reuse (absent: 1 MiB)
  kAfterEntryCall = 20,      // u32 protocol, u32 member (ProtocolCatalogue.h), u32 Lookup, u32 argument
                             // count, then per argument: u32 Argument, u32 0, u64 value
};

inline constexpr uint32_t kProtocolAcpiTable = 1u << 0;
inline constexpr uint32_t kProtocolConfigDatabase = 1u << 1;
// kDispatch: the volumes' driver files are dispatched instead of the image
// being called; the subject (index among the driver files, in volume and
// file order) is the one whose entry status is the run's. Protocols in the
// late bits are installed after the first pass instead of before it.
inline constexpr uint32_t kMaxDispatchBases = 16;
inline constexpr uint32_t kTablesPresent = 1u << 0;
inline constexpr uint32_t kTablesHobList = 1u << 1;
// Guard pages: each pool buffer against a guard page (after it, or before
// it with kGuardBefore), freed buffers unmapped, page 0 and the page at the
// bottom of the image's stack unmapped, the image's sections protected.
inline constexpr uint32_t kGuardsOn = 1u << 0;
inline constexpr uint32_t kGuardBefore = 1u << 1;
// Freed pool pages are not reused while the pool has fresh ones.
inline constexpr uint32_t kGuardNoReuse = 1u << 2;
inline constexpr uint64_t kDefaultQuarantineBytes = 1024 * 1024;
// The image's stack: this many bytes below its top; with guards its lowest
// page and the 2 MiB below it are the guard.
inline constexpr uint64_t kImageStackBytes = 0x100000;
inline constexpr uint64_t kGuardPageSize = 0x1000;

// Calls made once the entry has returned, in order, as another driver
// would: the protocol found through the boot services, then one member
// called with the arguments given.
enum class Lookup : uint32_t {
  kLocateProtocol = 1,  // LocateProtocol (Guid, NULL, &Interface)
  kImageHandle = 2,     // HandleProtocol (ImageHandle, Guid, &Interface)
};
enum class Argument : uint32_t {
  kThis = 1,     // the interface the lookup found
  kOutCell = 2,  // the address of a UINTN of the caller's, kOutCellFill before the call
  kValue = 3,    // the value as given (0 is a NULL pointer)
};
inline constexpr uint32_t kMaxAfterEntryCalls = 16;
inline constexpr uint32_t kMaxCallArguments = 4;  // RCX, RDX, R8, R9 (UEFI 2.10, 2.3.4.2)
inline constexpr uint64_t kOutCellFill = 0xA5A5A5A5A5A5A5A5ull;

inline constexpr uint64_t Align8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

}  // namespace qv::contract::scenario
