#include "Dispatcher.h"

#include <Formats/Depex.h>
#include <Formats/FirmwareVolume.h>

#include "Bytes.h"
#include "Handles.h"
#include "ReportChannel.h"
#include "VolumeFiles.h"

namespace qv::firmware {

namespace {

// Only a kPending driver can be started. It leaves that state at most once per dispatch, which
// stops double starts and makes the passes end.
enum class State : UINT8 {
  kPending,
  kStarted,
  kMalformed,     // its dependency expression is not well formed
  kNoImage,       // no PE32 section
  kBadImage,      // the loader refused the PE32 section
  kBadSections,   // its sections could not be read
};

// depex and check mean something only when hasDepex is true. pe32 is set whenever Describe leaves
// the driver pending, so Start can use it without a test.
struct Driver {
  formats::FfsFile file;
  bool hasDepex = false;
  formats::ByteSpan depex;
  formats::DepexCheck check;
  formats::ByteSpan pe32;
  State state = State::kPending;
  UINT32 pass = 0;
  char name[64] = {};
  char why[96] = {};
};

// Distinct protocols a not-dispatched line names at most.
constexpr UINT32 kMaxWaitingListed = 16;

// The index here is the driver's number in the report, in `bases` and in `subject`, so entries
// must not be reordered.
Driver mDrivers[kMaxDrivers];
UINT32 mDriverCount;

struct Run {
  const UINT64* bases;
  UINT32 baseCount;
  UINT32 subject;
  EFI_SYSTEM_TABLE* systemTable;
  const DispatchHooks* hooks;
  DispatchOutcome* outcome;
};

// Cuts text that is too long: size 64 keeps 63 characters and the NUL. size must be at least 1, as
// size - 1 would wrap.
void CopyText(char* out, UINT64 size, const char* text) {
  UINT64 n = TextLength(text);
  if (n >= size) n = size - 1;
  CopyBytes(out, text, n);
  out[n] = '\0';
}

// The UI section's UCS-2 name as ASCII ('?' for anything else), or "".
void ReadName(const formats::FfsFile& file, char* out, UINT64 size) {
  out[0] = '\0';
  auto ui = formats::FindSection(file, formats::kSectionUserInterface, 0);
  if (!ui) return;
  UINT64 n = 0;
  for (UINT64 at = 0; at + 1 < ui.value().data.size && n + 1 < size; at += 2) {
    UINT16 c = static_cast<UINT16>(ui.value().data.data[at] | ui.value().data.data[at + 1] << 8);
    if (c == 0) break;
    out[n++] = c > 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (n != 0) out[n] = '\0';
}

bool ProtocolInstalled(const formats::FormatGuid& protocol, void*) {
  EFI_GUID guid;
  CopyBytes(&guid, &protocol, sizeof guid);
  EFI_HANDLE handle;
  // Room for one handle is enough, since only presence matters and the search stops at the first
  // match.
  return HandlesWith(&guid, &handle, 1) != 0;
}

// Reads a driver file's sections; the state says what stops it.
void Describe(Driver& d) {
  d.state = State::kPending;
  ReadName(d.file, d.name, sizeof d.name);
  auto depex = formats::FindSection(d.file, formats::kSectionDxeDepex, 0);
  auto pe32 = formats::FindSection(d.file, formats::kSectionPe32, 0);
  d.hasDepex = depex.ok();
  if (!depex && depex.error().kind != formats::ErrorKind::kNotFound) {
    d.state = State::kBadSections;
    formats::FormatError(depex.error(), d.why, sizeof d.why);
    return;
  }
  if (d.hasDepex) {
    // A driver file holds at most one dependency section (PI 1.8 Vol. 3,
    // EFI_FV_FILETYPE_DRIVER); with two, which one rules is not defined.
    if (formats::FindSection(d.file, formats::kSectionDxeDepex, 1).ok()) {
      d.state = State::kMalformed;
      CopyText(d.why, sizeof d.why, "two DXE_DEPEX sections");
      return;
    }
    d.depex = depex.value().data;
    d.check = formats::CheckDepex(d.depex.data, d.depex.size);
    if (d.check.fault != formats::DepexFault::kNone) {
      d.state = State::kMalformed;
      CopyText(d.why, sizeof d.why, formats::DepexFaultText(d.check.fault));
      return;
    }
  }
  if (!pe32) {
    d.state = State::kNoImage;
    return;
  }
  d.pe32 = pe32.value().data;
}

// A driver without a dependency section depends on all the architectural
// protocols (PI 1.8 Vol. 2, 10.9). This core provides the services they
// stand for itself, from before the first pass, so such a driver can
// start in the first pass.
bool Holds(const Driver& d) {
  if (!d.hasDepex) return true;
  // BEFORE and AFTER drivers never start on their own account; only StartOrdered reaches them,
  // through their target.
  if (d.check.scheduleOnRequest || d.check.kind != formats::DepexKind::kExpression) return false;
  return formats::EvaluateDepex(d.depex.data, d.depex.size, ProtocolInstalled, nullptr);
}

void Start(const Run& run, UINT32 index, UINT32 pass);

// BEFORE and AFTER drivers of `target` still pending (PI 1.8 Vol. 2, 10.7.3, 10.7.4).
void StartOrdered(const Run& run, const formats::FormatGuid& target, formats::DepexKind kind, UINT32 pass) {
  // The state is read afresh at each step, because a nested Start may already have started drivers
  // further down the table.
  for (UINT32 i = 0; i < mDriverCount; ++i) {
    Driver& d = mDrivers[i];
    if (d.state == State::kPending && d.hasDepex && d.check.kind == kind && d.check.target == target) {
      Start(run, i, pass);
    }
  }
}

void Start(const Run& run, UINT32 index, UINT32 pass) {
  Driver& d = mDrivers[index];
  d.state = State::kStarted;  // first, so an ordering cycle ends here
  d.pass = pass;
  StartOrdered(run, d.file.name, formats::DepexKind::kBefore, pass);

  UINT64 base = index < run.baseCount ? run.bases[index] : 0;
  LoadedDriver loaded;
  if (!LoadDriverImage(d.pe32.data, d.pe32.size, base, run.systemTable, &loaded, d.why, sizeof d.why)) {
    d.state = State::kBadImage;
  } else {
    Report(report::DriverStart{index, pass, loaded.base, loaded.size, loaded.entryPoint, loaded.relocationsApplied});
    bool subject = index == run.subject;
    if (subject) run.hooks->subjectLoaded(loaded);
    EFI_STATUS status = run.hooks->callEntry(loaded, run.systemTable);
    Report(report::DriverStatus{index, 0, status});
    if (subject) {
      run.outcome->subjectStarted = true;
      run.outcome->subjectStatus = status;
      run.outcome->subjectHandle = loaded.imageHandle;
    }
  }
  StartOrdered(run, d.file.name, formats::DepexKind::kAfter, pass);
}

// The protocols a pending driver's expression pushes that are not installed.
void ReportWaiting(UINT32 index, const Driver& d) {
  report::DriverNotDispatched record{index, 0, {}};
  if (!d.hasDepex || d.check.kind == formats::DepexKind::kExpression) {
    record.why = static_cast<UINT32>(d.check.scheduleOnRequest ? report::NotDispatched::kOnRequest
                                                               : report::NotDispatched::kWaiting);
  } else {
    record.why = static_cast<UINT32>(d.check.kind == formats::DepexKind::kBefore ? report::NotDispatched::kBefore
                                                                                 : report::NotDispatched::kAfter);
    CopyBytes(record.target, &d.check.target, sizeof record.target);
  }
  UINT64 at = 0;
  formats::DepexOp op;
  formats::FormatGuid listed[kMaxWaitingListed];
  UINT32 listedCount = 0;
  while (d.hasDepex && formats::NextDepexOp(d.depex.data, d.depex.size, &at, &op) && op.opcode != formats::kDepexEnd) {
    if (op.opcode != formats::kDepexPush || ProtocolInstalled(op.guid, nullptr)) continue;
    bool seen = false;
    for (UINT32 k = 0; k < listedCount; ++k) seen = seen || listed[k] == op.guid;
    if (seen) continue;
    if (listedCount == kMaxWaitingListed) break;
    listed[listedCount++] = op.guid;
  }
  Report(record, listed, listedCount * sizeof listed[0]);
}

void ReportRefused(UINT32 index, report::NotDispatched why, const char* text) {
  ReportWithText(report::DriverNotDispatched{index, static_cast<UINT32>(why), {}}, text);
}

void ReportNotDispatched(UINT32 index, const Driver& d) {
  switch (d.state) {
    case State::kStarted: return;
    case State::kPending: ReportWaiting(index, d); return;
    case State::kMalformed: ReportRefused(index, report::NotDispatched::kMalformed, d.why); return;
    case State::kNoImage: ReportRefused(index, report::NotDispatched::kNoPe32, ""); return;
    case State::kBadImage: ReportRefused(index, report::NotDispatched::kBadImage, d.why); return;
    case State::kBadSections: ReportRefused(index, report::NotDispatched::kBadSections, d.why); return;
  }
}

// Every valid DRIVER file counts against the dispatcher's capacity, one
// an update replaced too (DispatchPlan counts the same way), so that the
// volume is read again for at most that many marked files.
bool Discover(const ByteView* volumes, UINT32 volumeCount, char* error, UINT64 errorSize) {
  mDriverCount = 0;
  UINT32 counted = 0;
  for (UINT32 v = 0; v < volumeCount; ++v) {
    bool walked = WalkVolumeFiles(volumes[v].data, volumes[v].size, nullptr, error, errorSize,
                                  [&](const formats::FirmwareVolume& volume, const formats::FfsFile& file) {
                                    if (!formats::IsDispatchedDriver(file)) {
                                      return true;
                                    }
                                    if (counted++ == kMaxDrivers) {
                                      CopyText(error, errorSize, "more driver files than the dispatcher holds");
                                      return false;
                                    }
                                    if (!formats::IsCurrentFile(volume, file)) {
                                      return true;
                                    }
                                    Driver& d = mDrivers[mDriverCount++];
                                    d = Driver{};
                                    d.file = file;
                                    Describe(d);
                                    return true;
                                  });
    if (!walked) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool DispatchDrivers(const ByteView* volumes, UINT32 volumeCount, const UINT64* bases, UINT32 baseCount,
                     UINT32 subject, EFI_SYSTEM_TABLE* systemTable, const DispatchHooks& hooks,
                     DispatchOutcome* outcome, char* error, UINT64 errorSize) {
  *outcome = DispatchOutcome{false, EFI_NOT_STARTED, nullptr, 0};
  if (!Discover(volumes, volumeCount, error, errorSize)) return false;
  for (UINT32 i = 0; i < mDriverCount; ++i) {
    const Driver& d = mDrivers[i];
    report::Driver driver{i, 0, {}};
    CopyBytes(driver.name, &d.file.name, sizeof driver.name);
    ReportWithText(driver, d.name);
    Report(report::DriverDepex{i, d.hasDepex ? 1u : 0u}, d.depex.data, d.hasDepex ? d.depex.size : 0);
  }
  Run run{bases, baseCount, subject, systemTable, &hooks, outcome};
  for (UINT32 pass = 1;; ++pass) {
    bool started = false;
    for (UINT32 i = 0; i < mDriverCount; ++i) {
      if (mDrivers[i].state == State::kPending && Holds(mDrivers[i])) {
        Start(run, i, pass);
        started = true;
      }
    }
    outcome->passes = pass;
    bool late = pass == 1 && hooks.afterFirstPass != nullptr && hooks.afterFirstPass();
    if (!started && !late) break;
  }
  for (UINT32 i = 0; i < mDriverCount; ++i) {
    ReportNotDispatched(i, mDrivers[i]);
  }
  Report(report::DispatchPasses{outcome->passes});
  return true;
}

}  // namespace qv::firmware
