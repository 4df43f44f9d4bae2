// What the firmware sent on its report channel (docs/firmware-report.md),
// its records read into plain values. Both machines' reports are built
// from it: the emulator feeds it each record as the doorbell delivers it,
// with the emulated time; the QEMU runner feeds it the debug console's
// bytes.
#pragma once

#include <Contract/ReportRecords.h>
#include <Firmware/Records.h>
#include <Firmware/ReportStream.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::emu {

struct FirmwareFault {
  uint64_t vector = 0;
  uint64_t errorCode = 0;
  uint64_t rip = 0;
  uint64_t cr2 = 0;
  std::string service;  // the service running then, or "-"
  uint64_t caller = 0;
};

struct UnprovidedCall {
  std::string service;
  uint64_t caller = 0;
};

// With guards: a range the firmware wants unmapped: the guard of `buffer`
// (kPool), `buffer`'s pages after its free (kFreed), the bottom page of the
// image's stack (kStack) or page 0 (kNull); or, `unguard`, freed pages out
// of the quarantine mapped again, about to be reused.
struct GuardRange {
  uint64_t address = 0;
  uint64_t size = 0;
  contract::report::GuardKind kind{};
  bool unguard = false;
  std::optional<PoolBlock> buffer;
};

// An image range and the access it keeps (contract::report::kAccess* bits).
struct ProtectedRange {
  uint64_t address = 0;
  uint64_t size = 0;
  uint32_t access = 0;
  std::string name;  // the section, or "headers"
};

// With guards: the pages of a firmware table a driver must not write, now
// read-only; or `open`, writable while the firmware itself writes them.
struct FirmwareTableRange {
  uint64_t address = 0;
  uint64_t size = 0;
  std::string name;  // "the HOB list", "ACPI table SSDT (key 1)"; "" when open
  bool open = false;
};

struct UnprotectedSection {
  std::string name;
  std::string reason;
};

// A FreePool the guarded pool refused (kind: its name in kPoolFaultNames), or a
// buffer whose slack was written; the
// run stopped there.
struct PoolFault {
  std::string kind;
  uint64_t address = 0;  // the pointer freed, or the first slack byte written
  uint64_t caller = 0;   // the free's return address
  std::string service;   // the free's service (FreePool, FreePages); empty when found at the return
  std::optional<PoolBlock> buffer;
};

struct FirmwareReport {
  bool started = false;   // the begin line was read
  bool complete = false;  // the end line was read
  std::string platform;   // "board" or "q35"
  uint32_t pciExpressId = 0;
  uint32_t cmosPrintLevel = 0;
  std::optional<ImageSummary> image;
  uint64_t imageStackTop = 0;
  std::optional<uint64_t> status;
  uint64_t exitTpl = 0;
  std::vector<InstalledTable> tables;  // installed and not uninstalled, in install order
  std::vector<uint64_t> breakpoints;
  uint64_t breakpointCount = 0;
  std::map<uint64_t, PoolBlock> livePool;  // by address: allocated and not freed so far
  PoolUse pool;
  std::vector<ProtocolEntry> imageProtocols;
  std::vector<ServiceCallRecord> calls;
  std::vector<size_t> openCalls;          // indices into calls of those not yet returned
  uint64_t lowestCallStack = UINT64_MAX;  // the lowest return-address slot of any call
  std::vector<FirmwareNote> notes;
  std::optional<UnprovidedCall> unprovided;
  std::optional<FirmwareFault> fault;
  std::optional<std::string> firmwareError;
  std::vector<DispatchedDriver> drivers;  // by index; empty when the image was called directly
  uint64_t dispatchPasses = 0;
  std::vector<GuardRange> guards;  // in report order
  std::vector<ProtectedRange> protections;
  std::vector<UnprotectedSection> unprotected;
  std::vector<FirmwareTableRange> firmwareTables;  // in report order
  std::map<uint64_t, PoolBlock> freedPool;  // by address: the latest buffer freed there
  std::optional<PoolFault> poolFault;
  std::optional<DebugMaskReading> debugMask;
  std::vector<AfterEntryOutcome> afterEntry;  // in call order
};

class FirmwareReportReader {
 public:
  // `source` names the channel in messages ("QEMU debug console").
  explicit FirmwareReportReader(std::string source) : stream_(std::move(source)) {}

  // The channel's bytes as they come (ReportStream). Throws InputError
  // naming the record for a malformed one, or one that contradicts the
  // records before it (a free of no live buffer, a return without its call).
  void Bytes(std::span<const uint8_t> bytes, uint64_t picoseconds = 0);
  // Throws InputError when the Begin record never came.
  const FirmwareReport& Report() const;
  // What has come so far, begun or not.
  const FirmwareReport& SoFar() const { return report_; }
  // Every record so far, for the text rendering (ReportText.h).
  const std::vector<ReportRecord>& Records() const { return records_; }

 private:
  ReportStream stream_;
  std::vector<ReportRecord> records_;
  FirmwareReport report_;
};

// "processor exception 14 (page fault), error code 0x2, at 0x..., CR2 0x..."
std::string DescribeFault(const FirmwareFault& fault);

}  // namespace qv::emu
