// Everything a scenario can set about the DXE firmware the image runs on;
// it reaches the firmware encoded by ScenarioEncoder.
#pragma once

#include <Errors/InputError.h>
#include <Firmware/Guid.h>
#include <Contract/ScenarioFormat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::emu {

// What the firmware holds of a scenario (its fixed tables:
// FirmwareCore/Core/Scenario.h, RuntimeServices.cpp). The scenario reader
// refuses more at the key that asks for it; the encoder refuses it too,
// for settings made without a scenario file.
namespace firmware_limits {
inline constexpr size_t kVolumes = 8;
inline constexpr size_t kGuidHobs = 8;
inline constexpr size_t kFailures = 16;
inline constexpr size_t kVariables = 16;
inline constexpr size_t kConfigEntries = 32;
inline constexpr size_t kVariableNameChars = 128;
inline constexpr size_t kVariableDataBytes = 1024;
// A GUID HOB's header and name, and its data rounded up to 8 bytes, fit
// the 16-bit HobLength (PI 1.8 Vol. 3, 5.3, 5.5).
inline constexpr size_t kGuidHobHeader = 24;
inline constexpr size_t kMaxHobLength = 0xFFFF;
inline constexpr size_t kGuidHobDataBytes = (kMaxHobLength - kGuidHobHeader) & ~size_t{7};
}  // namespace firmware_limits

struct GuidHobConfig {
  Guid name;
  std::vector<uint8_t> data;
};

// The Nth call (1-based) of `service` returns `status` without doing
// anything else.
struct ServiceFailure {
  std::string service;
  uint64_t call = 1;
  uint64_t status = 0;
};

struct VariableConfig {
  std::u16string name;
  Guid vendor;
  uint32_t attributes = 0x7;  // non-volatile, boot-service and runtime access
  std::vector<uint8_t> data;
};

struct VolumeConfig {
  std::string path;  // for messages
  std::vector<uint8_t> bytes;
};

// One argument of an after-entry call: the interface the lookup found, an
// out-cell of the caller's, or a plain value (0: a NULL pointer).
struct CallArgument {
  contract::scenario::Argument kind = contract::scenario::Argument::kValue;
  uint64_t value = 0;
  bool operator==(const CallArgument&) const = default;
};

// A call made once the entry has returned, as another driver would make
// it: member `member` of kProtocols[protocol] (FirmwareCore/Core/
// ProtocolCatalogue.h), found by `lookup`.
struct AfterEntryCall {
  uint32_t protocol = 0;
  uint32_t member = 0;
  contract::scenario::Lookup lookup = contract::scenario::Lookup::kLocateProtocol;
  std::vector<CallArgument> arguments;
  bool operator==(const AfterEntryCall&) const = default;
};

struct FirmwareConfig {
  uint64_t entryTpl = 4;  // TPL_APPLICATION, as the DXE dispatcher starts drivers
  uint32_t systemTableRevision = (2u << 16) | 70u;

  bool acpiTableProtocol = true;
  bool configDatabaseProtocol = true;
  // Installed after the dispatcher's first pass instead of before it.
  bool acpiTableLate = false;
  bool configDatabaseLate = false;
  std::string lateWhere;  // "FILE:LINE: KEY" of the first late producer, for messages
  // Boot by dispatching the volumes' driver files; the image is the PE32
  // section of one of them.
  bool dispatch = false;

  // Without configuration tables NumberOfTableEntries is 0. With them but
  // without a HOB list, the one entry is an ACPI 2.0 table pointer.
  bool configurationTables = true;
  bool hobList = true;
  std::vector<GuidHobConfig> otherGuidHobs;  // placed before the print-level HOBs
  uint64_t printLevelHobValue = 0;           // the 8 data bytes of each print-level HOB
  unsigned printLevelHobCount = 0;

  std::vector<VolumeConfig> volumes;  // handle order
  std::vector<ServiceFailure> failures;
  std::vector<VariableConfig> variables;
  std::map<uint32_t, uint64_t> configDatabase;  // token -> value for its Get
  std::vector<AfterEntryCall> afterEntry;       // in call order
};

}  // namespace qv::emu
