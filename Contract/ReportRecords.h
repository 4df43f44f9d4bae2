// The firmware's report: a stream of binary records, the same bytes on both
// machines (Contract/ReportChannel.h says where they go). Each record is a
// RecordHeader, the fixed payload of its kind, then, for some kinds, a tail
// of variable length (text, bytes or GUIDs). Little-endian, no padding
// between records. The stream opens with a Begin record (magic, version)
// and closes with an End record that counts the records before it.
//
// A new kind: a payload struct with its kKind, a Kind value, and its entry
// in kRecordKinds; the host's decoder refuses a kind it does not know.
// Freestanding.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <Contract/ScenarioFormat.h>

namespace qv::contract::report {

// "QVREPORT", so the host finds the stream after whatever a legacy BIOS
// wrote to the same port first.
inline constexpr uint64_t kMagic = 0x54524F5045525651ull;
// Bumped with every change of a payload's layout or meaning, and with every
// kind added. The text report before the records was version 2; version 4
// added the after-entry kinds and the free's service in a pool fault.
inline constexpr uint32_t kVersion = 4;

enum class Kind : uint16_t {
  kBegin = 1,
  kEnd,
  kPciExpressWindow,
  kCmosPrintLevel,
  kImage,
  kImageStack,
  kCall,
  kReturn,
  kUnprovided,
  kTplNote,
  kFreePoolNote,
  kTable,
  kTableRemoved,
  kPoolAlloc,
  kPoolFree,
  kDriver,
  kDriverDepex,
  kDriverStart,
  kDriverStatus,
  kDriverNotDispatched,
  kDispatchPasses,
  kGuard,
  kUnguard,
  kFirmwareTable,
  kFirmwareTableOpen,
  kProtect,
  kUnprotected,
  kPoolFault,
  kStatus,
  kTpl,
  kBreakpoint,
  kBreakpoints,
  kImageProtocol,
  kFault,
  kFirmwareError,
  kDebugMask,
  kAfterEntryCall,
  kCount  // one past the last
};

// What follows a record's payload.
enum class Tail : uint8_t {
  kNone,
  kText,   // characters, no NUL
  kBytes,  // raw bytes
  kGuids,  // 16-byte GUIDs
};

struct RecordHeader {
  uint16_t kind;  // Kind
  uint16_t reserved;
  uint32_t bytes;  // payload and tail, after this header
};
static_assert(sizeof(RecordHeader) == 8);

// A service is its index in kServices (Contract/ServiceCatalogue.h);
// kNoService where none is meant.
inline constexpr uint32_t kNoService = 0xFFFFFFFF;

enum class Platform : uint32_t { kUnknown = 0, kBoard = 1, kQ35 = 2 };

struct Begin {
  static constexpr Kind kKind = Kind::kBegin;
  uint64_t magic;
  uint32_t version;
  uint32_t platform;  // Platform
};

struct End {
  static constexpr Kind kKind = Kind::kEnd;
  uint64_t records;  // sent before this one, Begin included
};

// q35: the window's base and the dword at 0:0.0 offset 0 read through it.
struct PciExpressWindow {
  static constexpr Kind kKind = Kind::kPciExpressWindow;
  uint64_t base;
  uint32_t id;
  uint32_t reserved;
};

// q35: CMOS 0x7A..0x7D as read back.
struct CmosPrintLevel {
  static constexpr Kind kKind = Kind::kCmosPrintLevel;
  uint32_t value;
  uint32_t reserved;
};

struct Image {
  static constexpr Kind kKind = Kind::kImage;
  uint64_t base;
  uint64_t size;
  uint64_t preferredBase;
  uint64_t entry;
  uint32_t relocations;
  uint32_t subsystem;
};

struct ImageStack {
  static constexpr Kind kKind = Kind::kImageStack;
  uint64_t top;
};

// The image called a service from `caller`; `stack` is where the return
// address is.
struct Call {
  static constexpr Kind kKind = Kind::kCall;
  uint32_t service;
  uint32_t reserved;
  uint64_t caller;
  uint64_t stack;
};

struct Return {
  static constexpr Kind kKind = Kind::kReturn;
  uint32_t service;
  uint32_t injected;  // 1: an injected failure returned it
  uint64_t status;
};

// A service the firmware does not provide was called; the run stops.
struct Unprovided {
  static constexpr Kind kKind = Kind::kUnprovided;
  uint32_t service;
  uint32_t reserved;
  uint64_t caller;
};

enum class TplRelation : uint32_t {
  kBelowCurrent = 1,  // RaiseTPL downwards
  kAboveHighLevel,    // RaiseTPL past TPL_HIGH_LEVEL
  kAboveCurrent,      // RestoreTPL upwards
};

// A TPL change the firmware objected to without failing it: `service` to
// `to` while the level was `current`.
struct TplNote {
  static constexpr Kind kKind = Kind::kTplNote;
  uint64_t caller;
  uint32_t service;
  uint32_t to;
  uint32_t current;
  uint32_t relation;  // TplRelation
};

// A FreePool of a pointer that is no live pool buffer (without guards).
struct FreePoolNote {
  static constexpr Kind kKind = Kind::kFreePoolNote;
  uint64_t caller;
  uint64_t buffer;
};

// A table the ACPI Table protocol took; its bytes are the tail.
struct Table {
  static constexpr Kind kKind = Kind::kTable;
  uint64_t key;
  uint64_t caller;
};

struct TableRemoved {
  static constexpr Kind kKind = Kind::kTableRemoved;
  uint64_t key;
};

struct PoolAlloc {
  static constexpr Kind kKind = Kind::kPoolAlloc;
  uint64_t address;
  uint64_t size;
  uint32_t service;  // the service that allocated it (AllocatePages: a page buffer)
  uint32_t reserved;
  uint64_t caller;
};

struct PoolFree {
  static constexpr Kind kKind = Kind::kPoolFree;
  uint64_t address;
};

// Dispatch: driver file `index` (volume and file order) and its name; its
// UI name is the tail (empty without one).
struct Driver {
  static constexpr Kind kKind = Kind::kDriver;
  uint32_t index;
  uint32_t reserved;
  uint8_t name[16];
};

// The dependency section's bytes are the tail.
struct DriverDepex {
  static constexpr Kind kKind = Kind::kDriverDepex;
  uint32_t index;
  uint32_t present;  // 0: the file has no dependency section
};

struct DriverStart {
  static constexpr Kind kKind = Kind::kDriverStart;
  uint32_t index;
  uint32_t pass;
  uint64_t base;
  uint64_t size;
  uint64_t entry;
  uint64_t relocations;
};

struct DriverStatus {
  static constexpr Kind kKind = Kind::kDriverStatus;
  uint32_t index;
  uint32_t reserved;
  uint64_t status;
};

enum class NotDispatched : uint32_t {
  kWaiting = 1,    // tail: the GUIDs its expression pushes that never came
  kOnRequest,      // the same, scheduled on request
  kBefore,         // ordered before `target`, which never started
  kAfter,          // ordered after `target`
  kMalformed,      // tail: why, as text
  kNoPe32,
  kBadImage,       // tail: the loader's text
  kBadSections,    // tail: the section walk's text
};

struct DriverNotDispatched {
  static constexpr Kind kKind = Kind::kDriverNotDispatched;
  uint32_t index;
  uint32_t why;  // NotDispatched
  uint8_t target[16];
};

struct DispatchPasses {
  static constexpr Kind kKind = Kind::kDispatchPasses;
  uint64_t passes;
};

enum class GuardKind : uint32_t {
  kPool = 1,  // `buffer`'s guard page (a pool or a page buffer)
  kFreed,     // `buffer`'s own pages, once freed
  kNull,      // page 0
  kStack,     // the lowest page of the image's stack
};

// With guards: pages to unmap.
struct Guard {
  static constexpr Kind kKind = Kind::kGuard;
  uint64_t address;
  uint64_t size;
  uint32_t kind;  // GuardKind
  uint32_t reserved;
  uint64_t buffer;  // kPool, kFreed
};

// Freed pages out of the quarantine, mapped again for a new buffer.
struct Unguard {
  static constexpr Kind kKind = Kind::kUnguard;
  uint64_t address;
  uint64_t size;
};

enum class FirmwareTableKind : uint32_t { kHobList = 1, kConfigurationTable, kAcpiRsdp, kAcpiTable };

// With guards: a firmware table's pages, read-only from now on.
struct FirmwareTable {
  static constexpr Kind kKind = Kind::kFirmwareTable;
  uint64_t address;
  uint64_t size;
  uint32_t table;  // FirmwareTableKind
  uint32_t reserved;
  uint64_t key;  // kAcpiTable: the ACPI Table protocol's key
};

// The table's pages writable for the firmware's own write, until the next
// FirmwareTable record for them.
struct FirmwareTableOpen {
  static constexpr Kind kKind = Kind::kFirmwareTableOpen;
  uint64_t address;
  uint64_t size;
};

inline constexpr uint32_t kAccessRead = 1;
inline constexpr uint32_t kAccessWrite = 2;
inline constexpr uint32_t kAccessExecute = 4;

// The image's headers or one of its sections keep only `access`.
struct Protect {
  static constexpr Kind kKind = Kind::kProtect;
  uint64_t address;
  uint64_t size;
  uint32_t access;  // kAccess* bits
  uint32_t reserved;
  char name[8];  // the section's name, NUL-padded, or "headers"
};

enum class Unprotected : uint32_t {
  kHeadersShareAPage = 1,  // with the first section
  kSectionSharesAPage,     // with another section
};

// A part of the image that shares a page with another, left as it was.
struct UnprotectedPart {
  static constexpr Kind kKind = Kind::kUnprotected;
  uint32_t why;  // Unprotected
  uint32_t reserved;
  char name[8];
};

enum class PoolFaultKind : uint32_t { kDoubleFree = 1, kInvalidFree, kHeapOverflow, kHeapUnderflow };

// With guards: a FreePool or FreePages refused, or a buffer's slack found
// written (caller 0: found when the entry returned). The run stops.
struct PoolFault {
  static constexpr Kind kKind = Kind::kPoolFault;
  uint32_t kind;  // PoolFaultKind
  uint32_t hasBuffer;
  uint64_t address;
  uint64_t caller;
  uint64_t buffer;
  uint32_t service;  // the free's service (catalogue index); the catalogue's count when found at the return
  uint32_t reserved;
};

struct Status {
  static constexpr Kind kKind = Kind::kStatus;
  uint64_t status;
};

struct Tpl {
  static constexpr Kind kKind = Kind::kTpl;
  uint64_t tpl;
};

// On QEMU, an INT3 the firmware's trap handler took (the first 64).
struct Breakpoint {
  static constexpr Kind kKind = Kind::kBreakpoint;
  uint64_t address;
};

struct Breakpoints {
  static constexpr Kind kKind = Kind::kBreakpoints;
  uint64_t count;
};

// A protocol still on the image handle at the end.
struct ImageProtocol {
  static constexpr Kind kKind = Kind::kImageProtocol;
  uint8_t guid[16];
  uint64_t interface;
};

// A processor exception (QEMU), with the service running then.
struct Fault {
  static constexpr Kind kKind = Kind::kFault;
  uint64_t vector;
  uint64_t errorCode;
  uint64_t rip;
  uint64_t cr2;
  uint32_t service;  // kNoService: none
  uint32_t reserved;
  uint64_t caller;
};

// The scenario, a volume or the image could not be used: bad input. The
// text is the tail.
struct FirmwareError {
  static constexpr Kind kKind = Kind::kFirmwareError;
  uint64_t reserved;
};

// With the Debug Mask protocol on the image handle after the entry: what
// the image's GetDebugMask returned and stored when the firmware asked.
struct DebugMask {
  static constexpr Kind kKind = Kind::kDebugMask;
  uint64_t status;
  uint64_t level;
};

// One of the scenario's after-entry calls, by index: the lookup's status
// and, when the member was called (`made`), its status and the out-cells
// it was given, as it left them, in argument order.
struct AfterEntryCall {
  static constexpr Kind kKind = Kind::kAfterEntryCall;
  uint32_t index;
  uint32_t made;
  uint64_t lookupStatus;
  uint64_t status;
  uint32_t outCount;
  uint32_t reserved;
  uint64_t outCells[scenario::kMaxCallArguments];
};

struct KindInfo {
  Kind kind;
  const char* name;  // the record's name in the host's text rendering
  uint32_t payloadBytes;
  Tail tail;
};

template <typename P>
constexpr KindInfo Describe(const char* name, Tail tail = Tail::kNone) {
  return KindInfo{P::kKind, name, sizeof(P), tail};
}

// Indexed by Kind.
inline constexpr KindInfo kRecordKinds[] = {
    {Kind{0}, nullptr, 0, Tail::kNone},
    Describe<Begin>("qv-report begin"),
    Describe<End>("qv-report end"),
    Describe<PciExpressWindow>("pcie-window"),
    Describe<CmosPrintLevel>("cmos-print-level"),
    Describe<Image>("image"),
    Describe<ImageStack>("image-stack"),
    Describe<Call>("call"),
    Describe<Return>("return"),
    Describe<Unprovided>("unprovided"),
    Describe<TplNote>("note"),
    Describe<FreePoolNote>("note"),
    Describe<Table>("table", Tail::kBytes),
    Describe<TableRemoved>("table-removed"),
    Describe<PoolAlloc>("pool-alloc"),
    Describe<PoolFree>("pool-free"),
    Describe<Driver>("driver", Tail::kText),
    Describe<DriverDepex>("driver-depex", Tail::kBytes),
    Describe<DriverStart>("driver-start"),
    Describe<DriverStatus>("driver-status"),
    Describe<DriverNotDispatched>("driver-not-dispatched", Tail::kBytes),
    Describe<DispatchPasses>("dispatch-passes"),
    Describe<Guard>("guard"),
    Describe<Unguard>("unguard"),
    Describe<FirmwareTable>("firmware-table"),
    Describe<FirmwareTableOpen>("firmware-table-open"),
    Describe<Protect>("protect"),
    Describe<UnprotectedPart>("unprotected"),
    Describe<PoolFault>("pool-fault"),
    Describe<Status>("status"),
    Describe<Tpl>("tpl"),
    Describe<Breakpoint>("breakpoint"),
    Describe<Breakpoints>("breakpoints"),
    Describe<ImageProtocol>("image-protocol"),
    Describe<Fault>("fault"),
    Describe<FirmwareError>("firmware-error", Tail::kText),
    Describe<DebugMask>("debug-mask"),
    Describe<AfterEntryCall>("after-entry"),
};

constexpr bool KindsAreIndexed() {
  if (sizeof(kRecordKinds) / sizeof(kRecordKinds[0]) != static_cast<size_t>(Kind::kCount)) return false;
  for (size_t i = 1; i < static_cast<size_t>(Kind::kCount); ++i) {
    if (static_cast<size_t>(kRecordKinds[i].kind) != i || kRecordKinds[i].payloadBytes % 8 != 0) return false;
  }
  return true;
}
static_assert(KindsAreIndexed(), "kRecordKinds must list every Kind in order, each payload a multiple of 8 bytes");

// The words the host's text rendering and reports use for the enums above,
// indexed by value; null for a value no record carries.
inline constexpr const char* kPlatformNames[] = {"unknown", "board", "q35"};
inline constexpr const char* kTplRelationNames[] = {nullptr, "below the current TPL", "above TPL_HIGH_LEVEL; current",
                                                    "above the current TPL"};
inline constexpr const char* kNotDispatchedNames[] = {nullptr,     "waiting",   "on-request", "before",     "after",
                                                      "malformed", "no-pe32",   "bad-image",  "bad-sections"};
inline constexpr const char* kGuardKindNames[] = {nullptr, "pool", "freed", "null", "stack"};
inline constexpr const char* kFirmwareTableNames[] = {nullptr, "hob-list", "configuration-table", "acpi-rsdp",
                                                      "acpi-table"};
inline constexpr const char* kUnprotectedNames[] = {nullptr, "share a page with the first section",
                                                    "shares a page with another section"};
inline constexpr const char* kPoolFaultNames[] = {nullptr, "double-free", "invalid-free", "heap-overflow",
                                                  "heap-underflow"};

// The name of `value` in `names`, or null when it has none.
template <size_t kCount>
constexpr const char* NameOf(const char* const (&names)[kCount], uint64_t value) {
  return value < kCount ? names[value] : nullptr;
}

// The longest tail a record may have: a table of the largest size the
// firmware takes is the longest.
inline constexpr uint32_t kMaxTailBytes = 1u << 20;

}  // namespace qv::contract::report
