// What the firmware reported about a run (docs/firmware-report.md), as the
// host's reports use it: installed tables, the call log, notes, the pool
// ledger and the protocols on the image handle.
#pragma once

#include <Firmware/Guid.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::emu {

struct InstalledTable {
  uint64_t key = 0;
  std::vector<uint8_t> bytes;  // the copy the protocol made
  bool checksumOk = false;     // all bytes sum to 0 modulo 256
  uint64_t caller = 0;

  std::string Signature() const;
  std::string OemId() const;
  std::string OemTableId() const;
  uint32_t Length() const;
  uint8_t Checksum() const;
};

// The table as installed: its bytes, and whether they sum to 0.
InstalledTable MakeInstalledTable(uint64_t key, std::vector<uint8_t> bytes, uint64_t caller);

struct ServiceCallRecord {
  std::string service;
  uint64_t caller = 0;
  uint64_t status = 0;  // as returned (meaningless for services without a status)
  bool injected = false;
  uint64_t picoseconds = 0;  // on the emulated clock, when the call was made (0 on QEMU)
};

// Something the firmware objected to without failing the run: a FreePool
// of a pointer it never handed out, a TPL raised downwards.
struct FirmwareNote {
  std::string text;
  uint64_t caller = 0;
};

struct PoolBlock {
  uint64_t address = 0;
  uint64_t size = 0;
  std::string owner;    // the service that allocated it
  uint64_t caller = 0;  // the guest's return address
};

// How much pool the guest held: the most bytes and buffers outstanding at
// once, and every allocation made for it.
struct PoolUse {
  uint64_t peakBytes = 0;
  uint64_t peakBuffers = 0;
  uint64_t allocations = 0;
  uint64_t allocatedBytes = 0;
};

struct ImageSummary {
  std::string path;
  uint64_t base = 0;
  uint64_t size = 0;
  uint64_t preferredBase = 0;
  uint64_t entry = 0;
  uint64_t relocations = 0;
  std::string warning;  // from the image pre-check; "" for none
};

// What GetDebugMask stored after the entry returned, with its status; the
// firmware asks whenever the protocol is on the image handle.
struct DebugMaskReading {
  uint64_t status = 0;
  uint64_t level = 0;
};

// One after-entry call's outcome: the lookup's status, and whether the
// member was called, with its status and the out-cells it was given (in
// argument order) as it left them.
struct AfterEntryOutcome {
  uint64_t index = 0;  // among the scenario's after-entry calls
  uint64_t lookupStatus = 0;
  bool made = false;
  uint64_t status = 0;
  std::vector<uint64_t> outCells;
};

struct ProtocolEntry {
  Guid guid;
  uint64_t interface = 0;
};

// One driver file the firmware's dispatcher found, and what became of it.
struct DispatchedDriver {
  uint64_t index = 0;  // among the driver files, in volume and file order
  Guid name;           // the file's name
  std::string uiName;  // from its user-interface section, "-" without one
  std::string depex;   // the expression as text, "none" without a dependency section
  bool started = false;
  uint64_t pass = 0;  // when started
  uint64_t base = 0, size = 0, entry = 0, relocations = 0;
  std::optional<uint64_t> status;  // the entry's, once it returned
  std::string
      notDispatched;   // why not: waiting, on-request, before, after, malformed, no-pe32, bad-image, bad-sections
  std::string detail;  // the fault or loader text, or the file a BEFORE/AFTER names
  std::vector<Guid> waitingFor;  // protocols its expression pushes that never came
};

}  // namespace qv::emu
