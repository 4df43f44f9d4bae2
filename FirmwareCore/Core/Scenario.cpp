#include "Scenario.h"

#include <Contract/ProtocolCatalogue.h>
#include <Contract/ServiceCatalogue.h>

#include "Bytes.h"

namespace qv::firmware {

namespace {

namespace scenario = contract::scenario;
using contract::kProtocolCount;
using contract::kProtocols;
using scenario::Tag;

// Copies bytes instead of casting the pointer, so the field may lie at any alignment. It checks no
// bounds: callers compare the record's length first.
template <typename T>
T Read(const UINT8* at) {
  T value;
  CopyBytes(&value, at, sizeof value);
  return value;
}

// Returns false so that a caller can set the text and give up in one statement.
bool Fail(const char** error, const char* text) {
  *error = text;
  return false;
}

bool DecodeAfterEntryCall(const UINT8* p, UINT32 length, Scenario* s, const char** error) {
  constexpr UINT32 kFixed = 16;
  constexpr UINT32 kPerArgument = 16;
  if (length < kFixed) return Fail(error, "after-entry call record too short");
  if (s->afterEntryCount == scenario::kMaxAfterEntryCalls) {
    return Fail(error, "more after-entry calls than the firmware takes");
  }
  AfterEntryCallSpec c{};
  c.protocol = Read<UINT32>(p);
  c.member = Read<UINT32>(p + 4);
  c.lookup = static_cast<scenario::Lookup>(Read<UINT32>(p + 8));
  c.argumentCount = Read<UINT32>(p + 12);
  if (c.protocol >= kProtocolCount || c.member >= kProtocols[c.protocol].memberCount) {
    return Fail(error, "after-entry call of no catalogued protocol member");
  }
  if (c.lookup != scenario::Lookup::kLocateProtocol && c.lookup != scenario::Lookup::kImageHandle) {
    return Fail(error, "after-entry call with an unknown lookup");
  }
  if (c.argumentCount != kProtocols[c.protocol].members[c.member].parameterCount ||
      length != kFixed + kPerArgument * c.argumentCount) {
    return Fail(error, "after-entry call record of the wrong size");
  }
  for (UINT32 i = 0; i < c.argumentCount; ++i) {
    c.kinds[i] = static_cast<scenario::Argument>(Read<UINT32>(p + kFixed + kPerArgument * i));
    c.values[i] = Read<UINT64>(p + kFixed + kPerArgument * i + 8);
    if (c.kinds[i] != scenario::Argument::kThis && c.kinds[i] != scenario::Argument::kOutCell &&
        c.kinds[i] != scenario::Argument::kValue) {
      return Fail(error, "after-entry call with an unknown argument");
    }
  }
  s->afterEntry[s->afterEntryCount++] = c;
  return true;
}

bool DecodeRecord(Tag tag, const UINT8* p, UINT32 length, Scenario* s, const char** error) {
  auto need = [&](UINT32 n) { return length == n; };
  switch (tag) {
    case Tag::kPlatform:
      if (!need(4)) return Fail(error, "platform record of the wrong size");
      s->platform = static_cast<scenario::Platform>(Read<UINT32>(p));
      return true;
    case Tag::kImage:
      s->image = ByteView{p, length};
      return true;
    case Tag::kImageBase:
      if (!need(8)) return Fail(error, "image base record of the wrong size");
      s->imageBase = Read<UINT64>(p);
      return true;
    case Tag::kImageStackTop:
      if (!need(8)) return Fail(error, "image stack record of the wrong size");
      s->imageStackTop = Read<UINT64>(p);
      return true;
    case Tag::kVolume:
      if (s->volumeCount == kMaxVolumes) return Fail(error, "more volumes than the firmware takes");
      s->volumes[s->volumeCount++] = ByteView{p, length};
      return true;
    case Tag::kEntryTpl:
      if (!need(8)) return Fail(error, "entry TPL record of the wrong size");
      s->entryTpl = Read<UINT64>(p);
      return true;
    case Tag::kSystemTableRevision:
      if (!need(4)) return Fail(error, "revision record of the wrong size");
      s->systemTableRevision = Read<UINT32>(p);
      return true;
    case Tag::kProtocols: {
      if (!need(4)) return Fail(error, "protocols record of the wrong size");
      UINT32 bits = Read<UINT32>(p);
      s->acpiTableProtocol = (bits & scenario::kProtocolAcpiTable) != 0;
      s->configDatabaseProtocol = (bits & scenario::kProtocolConfigDatabase) != 0;
      return true;
    }
    case Tag::kConfigurationTables: {
      if (!need(4)) return Fail(error, "configuration tables record of the wrong size");
      UINT32 bits = Read<UINT32>(p);
      s->configurationTables = (bits & scenario::kTablesPresent) != 0;
      s->hobList = (bits & scenario::kTablesHobList) != 0;
      return true;
    }
    case Tag::kGuidHob:
      if (length < sizeof(EFI_GUID)) return Fail(error, "GUID HOB record too short");
      if (s->guidHobCount == kMaxGuidHobs) return Fail(error, "more GUID HOBs than the firmware takes");
      s->guidHobs[s->guidHobCount++] = GuidHobSpec{Read<EFI_GUID>(p), ByteView{p + 16, length - 16u}};
      return true;
    case Tag::kPrintLevelHobs:
      if (!need(16)) return Fail(error, "print-level HOB record of the wrong size");
      s->printLevelHobValue = Read<UINT64>(p);
      s->printLevelHobCount = Read<UINT32>(p + 8);
      return true;
    case Tag::kFailure: {
      if (!need(24)) return Fail(error, "failure record of the wrong size");
      if (s->failureCount == kMaxFailures) return Fail(error, "more injected failures than the firmware takes");
      FailureSpec f{Read<UINT32>(p), Read<UINT64>(p + 8), Read<UINT64>(p + 16)};
      if (f.service >= contract::kServiceCount || !contract::IsFailable(contract::kServices[f.service]) || f.call == 0) {
        return Fail(error, "failure record for no failable service");
      }
      s->failures[s->failureCount++] = f;
      return true;
    }
    case Tag::kVariable: {
      if (length < 24) return Fail(error, "variable record too short");
      if (s->variableCount == kMaxScenarioVariables) return Fail(error, "more variables than the firmware takes");
      VariableSpec v{Read<EFI_GUID>(p), Read<UINT32>(p + 16), reinterpret_cast<const CHAR16*>(p + 24),
                     Read<UINT32>(p + 20), {}};
      UINT64 nameBytes = 2ull * v.nameChars;
      if (nameBytes > length - 24u) return Fail(error, "variable name past its record");
      v.data = ByteView{p + 24 + nameBytes, length - 24u - nameBytes};
      s->variables[s->variableCount++] = v;
      return true;
    }
    case Tag::kConfigDatabaseEntry:
      if (!need(16)) return Fail(error, "config database record of the wrong size");
      if (s->configEntryCount == kMaxConfigEntries) return Fail(error, "more config database entries than fit");
      s->configEntries[s->configEntryCount++] = ConfigEntry{Read<UINT32>(p), Read<UINT64>(p + 8)};
      return true;
    case Tag::kCmosPrintLevel:
      if (!need(4)) return Fail(error, "CMOS record of the wrong size");
      s->hasCmosPrintLevel = true;
      s->cmosPrintLevel = Read<UINT32>(p);
      return true;
    case Tag::kCmosBytes:
      if (length % 2 != 0) return Fail(error, "CMOS bytes record of the wrong size");
      s->cmosBytes = ByteView{p, length};
      return true;
    case Tag::kDispatch: {
      if (length < 8 || (length - 8) % 8 != 0) return Fail(error, "dispatch record of the wrong size");
      UINT32 count = (length - 8) / 8;
      if (count > scenario::kMaxDispatchBases) return Fail(error, "more driver load bases than the firmware takes");
      s->dispatch = true;
      s->dispatchSubject = Read<UINT32>(p);
      s->lateProtocols = Read<UINT32>(p + 4);
      s->dispatchBaseCount = count;
      for (UINT32 i = 0; i < count; ++i) s->dispatchBases[i] = Read<UINT64>(p + 8 + 8ull * i);
      return true;
    }
    case Tag::kGuards:
      if (!need(4)) return Fail(error, "guards record of the wrong size");
      s->guards = Read<UINT32>(p);
      return true;
    case Tag::kQuarantine:
      if (!need(8)) return Fail(error, "quarantine record of the wrong size");
      s->quarantineBytes = Read<UINT64>(p);
      return true;
    case Tag::kAfterEntryCall:
      return DecodeAfterEntryCall(p, length, s, error);
  }
  return Fail(error, "unknown record");
}

}  // namespace

void SetScenarioDefaults(Scenario* s) {
  *s = Scenario{};
  s->entryTpl = TPL_APPLICATION;  // as the DXE dispatcher starts drivers
  s->quarantineBytes = scenario::kDefaultQuarantineBytes;
  s->systemTableRevision = EFI_2_70_SYSTEM_TABLE_REVISION;
  s->acpiTableProtocol = s->configDatabaseProtocol = s->configurationTables = s->hobList = true;
}

bool DecodeScenario(const void* bytes, UINT64 size, Scenario* s, const char** error) {
  // Done before the first check that can fail, so the struct holds defined values even when false
  // is returned.
  SetScenarioDefaults(s);
  const auto* base = static_cast<const UINT8*>(bytes);
  if (size < sizeof(scenario::Header)) return Fail(error, "scenario shorter than its header");
  auto header = Read<scenario::Header>(base);
  if (header.magic != scenario::kMagic) return Fail(error, "not a scenario (bad magic)");
  if (header.version != scenario::kVersion) return Fail(error, "scenario version not understood");
  // The bytes may be longer than the scenario; from here on totalSize is the limit and the rest is
  // ignored.
  if (header.totalSize > size) return Fail(error, "scenario longer than the bytes given");
  UINT64 at = sizeof(scenario::Header);
  for (UINT32 i = 0; i < header.recordCount; ++i) {
    if (header.totalSize - at < sizeof(scenario::RecordHeader)) return Fail(error, "record header past the end");
    auto record = Read<scenario::RecordHeader>(base + at);
    at += sizeof record;
    if (record.length > header.totalSize - at) return Fail(error, "record past the end");
    if (!DecodeRecord(static_cast<Tag>(record.tag), base + at, record.length, s, error)) return false;
    at += scenario::Align8(record.length);
    // The last record may lack its padding. With totalSize 36 and a 4-byte payload at 32, the
    // rounded step leads to 40 and is pulled back to 36; otherwise the subtraction in the next
    // pass would wrap.
    if (at > header.totalSize) at = header.totalSize;
  }
  // Tested after the loop, so records may come in any order. A missing platform record is caught
  // here too, as its value stays 0 and the platforms start at 1.
  if (s->platform != scenario::Platform::kEmulatedBoard && s->platform != scenario::Platform::kQemuQ35) {
    return Fail(error, "no platform");
  }
  // An image record of length 0 counts as no image. A dispatch run needs none, since its drivers
  // come from the volumes.
  if (s->image.size == 0 && !s->dispatch) return Fail(error, "no image");
  return true;
}

}  // namespace qv::firmware
