#include <Sweep/DriverRules.h>

#include <Firmware/AfterEntryCalls.h>
#include <Firmware/Guid.h>
#include <Firmware/ServiceName.h>
#include <Firmware/Status.h>
#include <Firmware/Volumes.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>

namespace qv::emu::sweep {

namespace {

// The shipped build: board 14, print-level default 0 and fallback word 0
// (so neither settles the level), assertions end in a breakpoint.
constexpr Guid kBoard14TableFile{0x0A6A8929, 0xE21C, 0x4293, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2D}};
constexpr uint32_t kDefaultPrintLevel = 0;

constexpr uint32_t kDebugError = 0x80000000;
constexpr uint32_t kDebugInfo = 0x00000040;
constexpr uint64_t kTplCallback = 8;
constexpr uint8_t kSectionRaw = 0x19;
// A section must reach through Checksum (offset 9) before Length is read.
constexpr uint64_t kTableFieldsSize = 10;

constexpr const char* kAssertEfiError = "!EFI_ERROR (Status)";
constexpr const char* kAssertHandleProtocol = "!(((INTN)(RETURN_STATUS)(Status)) < 0)";
constexpr const char* kAssertTableFits = "Size >= TableSize";

// Tests the error bit alone, so an injected warning counts as success and the run carries on.
bool IsError(uint64_t status) { return (status & kErrorBit) != 0; }

// One run of the documented start-up, installer and tear-down, with the
// firmware's answers: the natural one at each call, or the injected one.
class DriverRun {
 public:
  // Keeps references only, so both arguments must outlive the object.
  DriverRun(const BoardFacts& facts, const std::vector<Injection>& injections)
      : facts_(facts), injections_(injections) {}

  Prediction Run() {
    Startup();
    uint64_t status = InstallBoardAcpiTables();
    if (IsError(status)) {
      Teardown();
    }
    p_.status = status;
    p_.debugMaskInstalled = installed_;
    AfterEntry();
    return p_;
  }

 private:
  // The firmware call `service`, answering `natural` unless it is made to fail.
  uint64_t Call(ServiceName name, uint64_t natural) {
    const std::string service = name;
    // Numbers start at 1 and run separately for each service: an injection for "FreePool" with
    // call 2 hits only the second FreePool. If two injections name the same call, the first in the
    // list wins.
    uint64_t n = ++counts_[service];
    p_.calls.push_back(service);
    for (const auto& i : injections_) {
      if (i.service == service && i.call == n) {
        return i.status;
      }
    }
    return natural;
  }

  // GetDebugPrintErrorLevel: an unsettled level settles at the first query
  // at TPL_CALLBACK or below, from CMOS when it is still 0.
  uint32_t Query() {
    if (settled_) {
      return level_;
    }
    Call("RaiseTPL", 0);
    Call("RestoreTPL", 0);
    // Above TPL_CALLBACK the level stays unsettled, so each later query repeats the RaiseTPL and
    // RestoreTPL pair and raises their call counts. Once settled, a query makes no calls.
    if (facts_.entryTpl > kTplCallback) {
      return level_;
    }
    settled_ = true;
    if (level_ == 0) {
      level_ = facts_.cmosLevel;
    }
    return level_;
  }

  void Debug(uint32_t level, SerialPiece::Kind kind, std::string text) {
    // The query happens even when the message ends up suppressed, so a silent Debug can still add
    // firmware calls.
    if ((Query() & level) != 0) {
      p_.serial.push_back(SerialPiece{kind, std::move(text), !consoleUp_});
    }
  }

  // DebugAssert: the report is written whatever the print level.
  void Report(const char* description) {
    ++p_.assertions;
    p_.serial.push_back(SerialPiece{SerialPiece::Kind::Report, description, !consoleUp_});
  }

  void AssertEfiError(uint64_t status) {
    if (IsError(status)) {
      // The status line depends on the print level but the report does not, so at level 0 the
      // report appears alone. The line comes first because Debug may make TPL calls.
      Debug(kDebugError, SerialPiece::Kind::StatusLine, StatusText(status));
      Report(kAssertEfiError);
    }
  }

  void FreePool(const char* owner) {
    // A failed free leaves the buffer allocated; it is recorded under the service that handed it
    // out.
    if (IsError(Call("FreePool", kEfiSuccess))) {
      p_.keptBuffers.push_back(owner);
    }
  }

  void Startup() {
    // PrintLevelConstructor: the HOB settles the level; the install goes
    // onto the image handle; its own query follows.
    level_ = kDefaultPrintLevel;
    // Presence is what counts: a HOB holding 0 also settles the level, and CMOS is then never
    // consulted.
    if (facts_.hobLevel) {
      level_ = *facts_.hobLevel;
      settled_ = true;
    }
    // A failure here is asserted but does not stop the run. It leaves installed_ false, which
    // changes what Teardown's uninstall answers.
    uint64_t status = Call("InstallMultipleProtocolInterfaces", kEfiSuccess);
    installed_ = !IsError(status);
    Query();
    AssertEfiError(status);
    // Set last, so output from the start-up assertion is still marked as written before the
    // console was up.
    consoleUp_ = true;  // SerialPortInitialize makes no firmware call
  }

  uint64_t InstallBoardAcpiTables() {
    uint64_t status = Call("LocateProtocol", facts_.acpiTableProtocol ? kEfiSuccess : kEfiNotFound);
    if (IsError(status)) {
      Debug(kDebugError, SerialPiece::Kind::Message, "Error in locating AcpiTable protocol");
      return status;
    }
    status = Call("LocateProtocol", facts_.configDatabaseProtocol ? kEfiSuccess : kEfiNotFound);
    if (IsError(status)) {
      Debug(kDebugError, SerialPiece::Kind::Message, "Error in locating Config Database protocol");
      return status;
    }
    const std::vector<SectionFacts>* sections = nullptr;
    status = FindTableFileVolume(sections);
    if (IsError(status)) {
      Debug(kDebugError, SerialPiece::Kind::Message, "Error in locating USB port XHCI protocol");
      return status;
    }
    // The loop ends on a failed read, not on a count: two good sections normally mean three
    // ReadSection calls. An injected read error ends it the same way, and the function still
    // returns success.
    for (uint64_t instance = 0;; ++instance) {
      if (IsError(Call("ReadSection", instance < sections->size() ? kEfiSuccess : kEfiNotFound))) {
        break;
      }
      Debug(kDebugInfo, SerialPiece::Kind::Message, "Reading tables from Storage files");
      const SectionFacts& section = (*sections)[instance];
      // Size 64 with length 100 fails the second test; size 9 fails the first whatever its length.
      // A section that does not fit is reported and skipped, but its buffer is freed and the loop
      // goes on.
      bool fits = section.size >= kTableFieldsSize && section.length <= section.size;
      bool installFailed = false;
      if (!fits) {
        Report(kAssertTableFits);
      } else {
        uint64_t install = Call("InstallAcpiTable", kEfiSuccess);
        installFailed = IsError(install);
        p_.tables += installFailed ? 0 : 1;
        AssertEfiError(install);
      }
      // Comes before the break so that the buffer is released after a failed install too.
      FreePool("ReadSection");
      if (installFailed) {
        break;
      }
    }
    return kEfiSuccess;
  }

  // The first volume in handle order whose probe succeeds; a volume whose
  // interface cannot be fetched is asserted and passed over.
  uint64_t FindTableFileVolume(const std::vector<SectionFacts>*& sections) {
    uint64_t status = Call("LocateHandleBuffer", facts_.volumes.empty() ? kEfiNotFound : kEfiSuccess);
    // Returns without FreePool, as no handle buffer was handed out.
    if (IsError(status)) {
      return status;
    }
    status = kEfiNotFound;
    for (const auto& volume : facts_.volumes) {
      status = Call("HandleProtocol", kEfiSuccess);
      if (IsError(status)) {
        Report(kAssertHandleProtocol);
        // The HandleProtocol error stays in `status`. If this was the last volume, that error is
        // returned instead of Not Found.
        continue;
      }
      status = Call("ReadFile", volume ? kEfiSuccess : kEfiNotFound);
      if (!IsError(status)) {
        // Points into facts_, so nothing is copied.
        sections = &*volume;
        break;
      }
    }
    FreePool("LocateHandleBuffer");
    return status;
  }

  // PrintLevelDestructor; the firmware refuses to remove a protocol that is
  // not there.
  void Teardown() {
    p_.teardown = true;
    // If the start-up install failed, the natural answer is an error, which is then asserted as
    // well. An injected failure leaves installed_ as it was.
    uint64_t status = Call("UninstallMultipleProtocolInterfaces", installed_ ? kEfiSuccess : kEfiInvalidParameter);
    if (!IsError(status)) {
      installed_ = false;
    }
    AssertEfiError(status);
  }

  // The only protocol a scenario can call after the entry is the image's own.
  static_assert(contract::kProtocolCount == 1 && contract::kDebugMaskProtocol == 0);

  // Once the entry has returned, other drivers: the firmware's own
  // GetDebugMask while the protocol is there, then the scenario's calls,
  // each found through the boot services.
  void AfterEntry() {
    namespace fs = contract::scenario;
    std::optional<uint32_t> level = level_;
    if (installed_) {
      p_.debugMaskLevel = level_;
    }
    for (const AfterEntryCall& call : facts_.afterEntry) {
      PredictedCall predicted;
      if (call.lookup == fs::Lookup::kImageHandle) {
        predicted.lookupStatus = Call("HandleProtocol", installed_ ? kEfiSuccess : kEfiUnsupported);
      } else {
        predicted.lookupStatus = Call("LocateProtocol", installed_ ? kEfiSuccess : kEfiNotFound);
      }
      // An injected failure returns without filling the interface pointer.
      predicted.made = installed_ && predicted.lookupStatus == kEfiSuccess;
      if (predicted.made) {
        DebugMaskMember(call, level, predicted);
      }
      p_.afterEntry.push_back(std::move(predicted));
    }
  }

  // GetDebugMask stores the level zero-extended and settles nothing (NULL:
  // EFI_INVALID_PARAMETER, nothing stored); SetDebugMask takes the low 32
  // bits of its value. Neither uses This.
  static void DebugMaskMember(const AfterEntryCall& call, std::optional<uint32_t>& level, PredictedCall& predicted) {
    namespace fs = contract::scenario;
    const CallArgument& mask = call.arguments[1];
    std::vector<uint64_t> cells;
    for (size_t i = 0; i < call.arguments.size(); ++i) {
      if (call.arguments[i].kind == fs::Argument::kOutCell) {
        cells.push_back(fs::kOutCellFill);
      }
    }
    if (call.member == contract::kGetDebugMask) {
      if (mask.kind == fs::Argument::kValue && mask.value == 0) {
        predicted.status = kEfiInvalidParameter;
        predicted.outCells = cells;
      } else if (mask.kind == fs::Argument::kOutCell) {
        predicted.status = kEfiSuccess;
        if (level) {
          cells.back() = *level;  // the mask's is the last cell
          predicted.outCells = cells;
        }
      }
      return;
    }
    predicted.status = kEfiSuccess;
    predicted.outCells = cells;
    level.reset();
    if (mask.kind == fs::Argument::kValue) {
      level = static_cast<uint32_t>(mask.value);
    }
  }

  const BoardFacts& facts_;
  const std::vector<Injection>& injections_;
  Prediction p_;
  std::map<std::string, uint64_t> counts_;
  uint32_t level_ = 0;
  bool settled_ = false;
  bool installed_ = false;
  bool consoleUp_ = false;
};

uint32_t Low32(const std::vector<uint8_t>& bytes) {
  // The service reads 8 bytes at the data start; a shorter HOB's padding is 0.
  std::array<uint8_t, 4> low{};
  std::memcpy(low.data(), bytes.data(), std::min<size_t>(bytes.size(), 4));
  // Little-endian: bytes 40 00 00 80 give 0x80000040. The top byte is cast before shifting so that
  // it does not shift into the sign bit of an int.
  return static_cast<uint32_t>(low[0] | low[1] << 8 | low[2] << 16 | static_cast<uint32_t>(low[3]) << 24);
}

}  // namespace

BoardFacts FactsOf(const Scenario& scenario) {
  const FirmwareConfig& fw = scenario.firmware;
  BoardFacts facts;
  facts.acpiTableProtocol = fw.acpiTableProtocol;
  facts.configDatabaseProtocol = fw.configDatabaseProtocol;
  facts.entryTpl = fw.entryTpl;
  for (const auto& config : fw.volumes) {
    Volume volume(config);
    if (volume.FindFile(kBoard14TableFile) == nullptr) {
      facts.volumes.emplace_back();
      continue;
    }
    std::vector<SectionFacts> sections;
    for (uint64_t i = 0;; ++i) {
      auto section = volume.FindSection(kBoard14TableFile, kSectionRaw, i);
      if (!section) {
        break;
      }
      SectionFacts s{section->size(), 0};
      if (section->size() >= 8) {
        std::memcpy(&s.length, section->data() + 4, 4);
      }
      sections.push_back(s);
    }
    facts.volumes.emplace_back(std::move(sections));
  }
  if (fw.configurationTables && fw.hobList) {
    for (const auto& hob : fw.otherGuidHobs) {
      if (hob.name == guids::kGenericVariable) {
        facts.hobLevel = Low32(hob.data);
        break;
      }
    }
    if (!facts.hobLevel && fw.printLevelHobCount > 0) {
      facts.hobLevel = static_cast<uint32_t>(fw.printLevelHobValue);
    }
  }
  facts.cmosLevel = board::CmosPrintLevel(scenario.board.cmos);
  facts.afterEntry = fw.afterEntry;
  return facts;
}

Prediction Predict(const BoardFacts& facts, const std::vector<Injection>& injections) {
  return DriverRun(facts, injections).Run();
}

std::string StatusText(uint64_t status) {
  static constexpr std::array<const char*, 6> kSuccessAndWarnings = {"Success",
                                                                     "Warning Unknown Glyph",
                                                                     "Warning Delete Failure",
                                                                     "Warning Write Failure",
                                                                     "Warning Buffer Too Small",
                                                                     "Warning Stale Data"};
  static constexpr std::array<const char*, 33> kErrors = {
      "Load Error",           "Invalid Parameter",  "Unsupported",
      "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
      "Device Error",         "Write Protected",    "Out of Resources",
      "Volume Corrupt",       "Volume Full",        "No Media",
      "Media changed",        "Not Found",          "Access Denied",
      "No Response",          "No mapping",         "Time out",
      "Not started",          "Already started",    "Aborted",
      "ICMP Error",           "TFTP Error",         "Protocol Error",
      "Incompatible Version", "Security Violation", "CRC Error",
      "End of Media",         "Reserved (29)",      "Reserved (30)",
      "End of File",          "Invalid Language",   "Compromised Data"};
  if (IsError(status)) {
    uint64_t index = status & ~kErrorBit;
    // Error codes start at 1, hence the shift by one: code 14 reads kErrors[13], "Not Found". Code
    // 0 or anything above 33 falls through to hex.
    if (index >= 1 && index <= kErrors.size()) {
      return kErrors[index - 1];
    }
  } else if (status < kSuccessAndWarnings.size()) {
    return kSuccessAndWarnings[status];
  }
  // Eight digits and the terminator. Only the low 32 bits are printed, so an unlisted error code
  // 0x55 gives "00000055" without its error bit.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(status & 0xFFFFFFFFu));
  return hex;
}

}  // namespace qv::emu::sweep
