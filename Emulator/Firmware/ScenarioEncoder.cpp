/*
 * Builds the byte block that tells the firmware what to run. EncodeScenario checks the
 * configuration against the firmware's limits, then appends tagged records through Writer, which
 * pads each one and fills in the block's header last. Records made of several fields are first put
 * together with Put in a vector of their own. Bad input throws InputError, in some cases after
 * records have been written, and the unfinished block is then dropped with the Writer.
 */
#include <Firmware/ScenarioEncoder.h>

#include <Firmware/Volumes.h>

#include <Contract/ProtocolCatalogue.h>
#include <Contract/ScenarioFormat.h>
#include <Contract/ServiceCatalogue.h>

#include <cstring>
#include <string>

namespace qv::emu {

namespace {

namespace fs = contract::scenario;
using fs::Tag;

namespace limits = firmware_limits;
constexpr uint64_t kTplHighLevel = 31;

class Writer {
 public:
  // Leaves room for the block's header, whose record count and total size are known only in
  // Finish.
  Writer() { bytes_.resize(sizeof(fs::Header)); }

  void Record(Tag tag, const void* data, size_t size) {
    fs::RecordHeader h{static_cast<uint32_t>(tag), static_cast<uint32_t>(size)};
    Append(&h, sizeof h);
    Append(data, size);
    // The size in the record's header leaves this zero padding out, so a reader can tell data from
    // filler. A record whose data ends at offset 44 gets four zero bytes, and the next one starts
    // at 48.
    bytes_.resize(fs::Align8(bytes_.size()), 0);
    ++count_;
  }
  template <class T>
  void Value(Tag tag, const T& value) {
    Record(tag, &value, sizeof value);
  }
  void Bytes(Tag tag, const std::vector<uint8_t>& data) { Record(tag, data.data(), data.size()); }

  std::vector<uint8_t> Finish() {
    // The size covers the header and all padding. The buffer is then moved out, so the Writer is
    // used up after this call.
    fs::Header h{fs::kMagic, fs::kVersion, count_, bytes_.size()};
    std::memcpy(bytes_.data(), &h, sizeof h);
    return std::move(bytes_);
  }

 private:
  void Append(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  std::vector<uint8_t> bytes_;
  uint32_t count_ = 0;
};

void Limit(size_t count, size_t max, const char* what) {
  if (count > max) {
    throw InputError("the firmware holds at most " + std::to_string(max) + " " + what + ", not " +
                     std::to_string(count));
  }
}

// Appends the value's bytes as they lie in memory, so T must be trivially copyable and hold no
// pointers. It adds no alignment; callers cast to fixed widths and write their own filler.
template <class T>
void Put(std::vector<uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

}  // namespace

std::vector<uint8_t> EncodeScenario(const FirmwareRunInputs& in) {
  // config must point to a configuration, and image to the image's bytes unless dispatch is set.
  const FirmwareConfig& c = *in.config;
  if (c.entryTpl > kTplHighLevel) {
    throw InputError("entry TPL " + std::to_string(c.entryTpl) + " is above TPL_HIGH_LEVEL (31)");
  }
  Limit(c.volumes.size(), limits::kVolumes, "volumes");
  Limit(c.otherGuidHobs.size(), limits::kGuidHobs, "other GUID HOBs");
  Limit(c.failures.size(), limits::kFailures, "injected failures");
  Limit(c.variables.size(), limits::kVariables, "variables");
  Limit(c.configDatabase.size(), limits::kConfigEntries, "Config Database entries");
  Limit(c.afterEntry.size(), fs::kMaxAfterEntryCalls, "after-entry calls");

  if (!in.dispatch && (c.acpiTableLate || c.configDatabaseLate)) {
    throw InputError((c.lateWhere.empty() ? std::string("protocols") : c.lateWhere) +
                     ": a producer can come \"late\" only in a dispatch run (dispatch = true)");
  }
  Writer w;
  uint32_t platform = static_cast<uint32_t>(in.platform == FirmwarePlatform::kQemuQ35 ? fs::Platform::kQemuQ35
                                                                                      : fs::Platform::kEmulatedBoard);
  w.Value(Tag::kPlatform, platform);
  // A run either dispatches the volumes' drivers or starts one image, so just one of the two forms
  // is sent. The bases come last and without a count, so their number follows from the record's
  // size.
  if (in.dispatch) {
    std::vector<uint8_t> record;
    Put(record, in.dispatch->subject);
    Put(record, in.dispatch->lateProtocols);
    for (uint64_t base : in.dispatch->bases) Put(record, base);
    w.Bytes(Tag::kDispatch, record);
  } else {
    w.Bytes(Tag::kImage, *in.image);
    w.Value(Tag::kImageBase, in.imageBase);
  }
  w.Value(Tag::kImageStackTop, in.imageStackTop);
  for (const auto& v : c.volumes) {
    Volume checked(v);  // whatever the firmware's reader would refuse is bad input now
    w.Bytes(Tag::kVolume, v.bytes);
  }
  w.Value(Tag::kEntryTpl, c.entryTpl);
  w.Value(Tag::kSystemTableRevision, c.systemTableRevision);
  uint32_t protocols =
      (c.acpiTableProtocol ? fs::kProtocolAcpiTable : 0) | (c.configDatabaseProtocol ? fs::kProtocolConfigDatabase : 0);
  w.Value(Tag::kProtocols, protocols);
  uint32_t tables = (c.configurationTables ? fs::kTablesPresent : 0) | (c.hobList ? fs::kTablesHobList : 0);
  w.Value(Tag::kConfigurationTables, tables);
  for (const auto& h : c.otherGuidHobs) {
    if (h.data.size() > limits::kGuidHobDataBytes) {
      throw InputError("a GUID HOB of " + std::to_string(h.data.size()) + " data bytes does not fit HobLength");
    }
    std::vector<uint8_t> record;
    Put(record, h.name);
    record.insert(record.end(), h.data.begin(), h.data.end());
    w.Bytes(Tag::kGuidHob, record);
  }
  // One record stands for all the copies: the value once, then how many of them. A count of 0
  // sends no record.
  if (c.printLevelHobCount != 0) {
    std::vector<uint8_t> record;
    Put(record, c.printLevelHobValue);
    Put(record, static_cast<uint32_t>(c.printLevelHobCount));
    Put(record, uint32_t{0});
    w.Bytes(Tag::kPrintLevelHobs, record);
  }
  for (const auto& f : c.failures) {
    // ServiceIndex returns kServiceCount for an unknown name; testing that first keeps kServices
    // from being indexed past its end.
    uint32_t index = contract::ServiceIndex(f.service.c_str());
    if (index == contract::kServiceCount || !contract::IsFailable(contract::kServices[index])) {
      throw InputError("fail.service: \"" + f.service + "\" is not a firmware service that returns a status");
    }
    if (f.call == 0) {
      throw InputError("fail.call: calls are counted from 1");
    }
    std::vector<uint8_t> record;
    Put(record, index);
    // Filler after the 4-byte index, which puts call at offset 8.
    Put(record, uint32_t{0});
    Put(record, f.call);
    Put(record, f.status);
    w.Bytes(Tag::kFailure, record);
  }
  for (const auto& v : c.variables) {
    if (v.name.size() > limits::kVariableNameChars || v.data.size() > limits::kVariableDataBytes) {
      throw InputError("the firmware holds variables of at most " + std::to_string(limits::kVariableNameChars) +
                       " name characters and " + std::to_string(limits::kVariableDataBytes) + " data bytes");
    }
    std::vector<uint8_t> record;
    Put(record, v.vendor);
    Put(record, v.attributes);
    // Counts UTF-16 units, not bytes: a name of 4 takes 8 bytes. The data follows without a count
    // and runs to the record's end.
    Put(record, static_cast<uint32_t>(v.name.size()));
    for (char16_t ch : v.name) {
      Put(record, static_cast<uint16_t>(ch));
    }
    record.insert(record.end(), v.data.begin(), v.data.end());
    w.Bytes(Tag::kVariable, record);
  }
  for (const auto& [token, value] : c.configDatabase) {
    std::vector<uint8_t> record;
    Put(record, token);
    Put(record, uint32_t{0});
    Put(record, value);
    w.Bytes(Tag::kConfigDatabaseEntry, record);
  }
  for (const auto& call : c.afterEntry) {
    // The order of the tests matters: protocol is bounded before it selects a member table, and
    // member before its parameterCount is read.
    if (call.protocol >= contract::kProtocolCount || call.member >= contract::kProtocols[call.protocol].memberCount ||
        call.arguments.size() != contract::kProtocols[call.protocol].members[call.member].parameterCount) {
      throw InputError("after_entry: a call of no catalogued protocol member, or with another number of arguments");
    }
    std::vector<uint8_t> record;
    Put(record, call.protocol);
    Put(record, call.member);
    Put(record, static_cast<uint32_t>(call.lookup));
    Put(record, static_cast<uint32_t>(call.arguments.size()));
    for (const auto& argument : call.arguments) {
      Put(record, static_cast<uint32_t>(argument.kind));
      // Filler that places the value 8 bytes after the start of its argument.
      Put(record, uint32_t{0});
      Put(record, argument.value);
    }
    w.Bytes(Tag::kAfterEntryCall, record);
  }
  if (in.cmosPrintLevel) {
    w.Value(Tag::kCmosPrintLevel, *in.cmosPrintLevel);
  }
  if (!in.cmosBytes.empty()) {
    std::vector<uint8_t> record;
    // Each entry takes two bytes, index then value, in the order given: three entries make a
    // record of 6 bytes.
    for (const auto& [index, value] : in.cmosBytes) {
      record.push_back(index);
      record.push_back(value);
    }
    w.Bytes(Tag::kCmosBytes, record);
  }
  // With guards off no record is sent, and before, noReuse and quarantineBytes have no effect.
  if (in.guards.on) {
    w.Value(Tag::kGuards, static_cast<uint32_t>(fs::kGuardsOn | (in.guards.before ? fs::kGuardBefore : 0) |
                                                (in.guards.noReuse ? fs::kGuardNoReuse : 0)));
    // Sent only when it differs from the shared default, so a block without this record stands for
    // kDefaultQuarantineBytes.
    if (in.guards.quarantineBytes != fs::kDefaultQuarantineBytes) {
      w.Value(Tag::kQuarantine, in.guards.quarantineBytes);
    }
  }
  return w.Finish();
}

}  // namespace qv::emu
