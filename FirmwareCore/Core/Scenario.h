// The scenario the firmware runs, decoded from its one encoding
// (Contract/ScenarioFormat.h). Views point into the encoded bytes, which stay in
// place for the whole run.
#pragma once

#include <Uefi.h>

#include <Contract/ScenarioFormat.h>

namespace qv::firmware {

struct ByteView {
  const UINT8* data;
  UINT64 size;
};

inline constexpr UINT32 kMaxVolumes = 8;
inline constexpr UINT32 kMaxGuidHobs = 8;
inline constexpr UINT32 kMaxFailures = 16;
inline constexpr UINT32 kMaxScenarioVariables = 16;
inline constexpr UINT32 kMaxConfigEntries = 32;

struct GuidHobSpec {
  EFI_GUID name;
  ByteView data;
};

// The `call`-th call (1-based) of contract::kServices[service] returns `status` and
// does nothing else.
struct FailureSpec {
  UINT32 service;
  UINT64 call;
  UINT64 status;
};

struct VariableSpec {
  EFI_GUID vendor;
  UINT32 attributes;
  const CHAR16* name;  // not NUL-terminated
  UINT32 nameChars;
  ByteView data;
};

struct ConfigEntry {
  UINT32 token;
  UINT64 value;
};

// A call made once the entry has returned (ScenarioFormat.h, kAfterEntryCall);
// indices into kProtocols and the protocol's members.
struct AfterEntryCallSpec {
  UINT32 protocol;
  UINT32 member;
  contract::scenario::Lookup lookup;
  UINT32 argumentCount;
  contract::scenario::Argument kinds[contract::scenario::kMaxCallArguments];
  UINT64 values[contract::scenario::kMaxCallArguments];
};

struct Scenario {
  contract::scenario::Platform platform;
  ByteView image;
  UINT64 imageBase;
  UINT64 imageStackTop;
  ByteView volumes[kMaxVolumes];
  UINT32 volumeCount;
  UINT64 entryTpl;
  UINT32 systemTableRevision;
  bool acpiTableProtocol;
  bool configDatabaseProtocol;
  bool configurationTables;  // without them NumberOfTableEntries is 0
  bool hobList;              // with tables but no HOB list, the one entry is an ACPI 2.0 table
  GuidHobSpec guidHobs[kMaxGuidHobs];  // placed before the print-level HOBs
  UINT32 guidHobCount;
  UINT64 printLevelHobValue;
  UINT32 printLevelHobCount;
  FailureSpec failures[kMaxFailures];
  UINT32 failureCount;
  VariableSpec variables[kMaxScenarioVariables];
  UINT32 variableCount;
  ConfigEntry configEntries[kMaxConfigEntries];
  UINT32 configEntryCount;
  bool hasCmosPrintLevel;
  UINT32 cmosPrintLevel;
  ByteView cmosBytes;  // index, value pairs
  bool dispatch;  // boot from the volumes' driver files instead of calling the image
  UINT32 dispatchSubject;
  UINT32 lateProtocols;  // contract::scenario::kProtocol* bits: installed after the first pass
  UINT64 dispatchBases[contract::scenario::kMaxDispatchBases];
  UINT32 dispatchBaseCount;
  UINT32 guards;  // contract::scenario::kGuardsOn, kGuardBefore, kGuardNoReuse
  UINT64 quarantineBytes;  // freed pool pages held back from reuse
  AfterEntryCallSpec afterEntry[contract::scenario::kMaxAfterEntryCalls];
  UINT32 afterEntryCount;
};

// What a run gets for every record the encoding leaves out.
void SetScenarioDefaults(Scenario* scenario);

// False with `*error` set (a static text) for bytes that are not a
// well-formed scenario: bad magic or version, a record past the end, a
// record of the wrong size, more records of a kind than fit, an unknown
// service or tag, an after-entry call of no catalogued member or with
// another number of arguments than the member takes.
bool DecodeScenario(const void* bytes, UINT64 size, Scenario* out, const char** error);

}  // namespace qv::firmware
