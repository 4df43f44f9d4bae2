// What the firmware wrote on its report channel (docs/firmware-report.md),
// read back into plain values. Both machines' reports are built from it:
// the emulator feeds it each line as the doorbell delivers it, with the
// emulated time; the QEMU runner feeds it the debug console's text.
#pragma once

#include <Firmware/Records.h>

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

// With guards: a range the firmware wants unmapped. `kind` is "pool" (the
// guard of `buffer`), "freed" (`buffer`'s pages after its free), "stack"
// (the bottom page of the image's stack) or "null" (page 0); or, mapped
// again, "unguard" (freed pages out of the quarantine, about to be reused).
struct GuardRange {
  uint64_t address = 0;
  uint64_t size = 0;
  std::string kind;
  std::optional<PoolBlock> buffer;
};

// An image range and the access it keeps ("r-x", "rw-", "r--").
struct ProtectedRange {
  uint64_t address = 0;
  uint64_t size = 0;
  std::string access;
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

// A FreePool the guarded pool refused: "double-free", "invalid-free", or a
// buffer whose slack was written ("heap-overflow", "heap-underflow"); the
// run stopped there.
struct PoolFault {
  std::string kind;
  uint64_t address = 0;  // the pointer freed, or the first slack byte written
  uint64_t caller = 0;   // the FreePool call's return address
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
};

class FirmwareReportReader {
 public:
  // `source` names the channel in messages ("QEMU debug console").
  explicit FirmwareReportReader(std::string source) : source_(std::move(source)) {}

  // One line without its line break. Lines before the begin line are
  // skipped (a legacy BIOS may write first). Throws InputError naming the
  // line for a malformed one.
  void Line(std::string_view text, uint64_t picoseconds = 0);
  // Every line of `text`.
  void Text(const std::string& text);
  // Throws InputError when the begin line never came.
  const FirmwareReport& Report() const;
  // What has come so far, begun or not.
  const FirmwareReport& SoFar() const { return report_; }

 private:
  std::string source_;
  size_t number_ = 0;
  FirmwareReport report_;
};

// "processor exception 14 (page fault), error code 0x2, at 0x..., CR2 0x..."
std::string DescribeFault(const FirmwareFault& fault);

}  // namespace qv::emu
