/*
 * Turns the firmware's report records into one plain FirmwareReport and words a processor fault
 * for people. The reader's Bytes passes incoming bytes to the stream, then applies the new records
 * in arrival order through a short-lived Apply, whose Run handles most kinds and hands the driver
 * kinds to Dispatch. Records build on earlier ones: drivers, open calls, live and freed buffers
 * and installed tables are state that later records look up, so order matters. A record that fails
 * a check raises InputError naming it, and reading stops there.
 */
#include <Firmware/FirmwareReport.h>

#include <Contract/ServiceCatalogue.h>
#include <Errors/InputError.h>
#include <Firmware/ReportText.h>
#include <Text/HexText.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace qv::emu {

namespace {

namespace report = contract::report;
using report::Kind;

// What a firmware table record's kind and key say, as a person reads it;
// "" for a kind the firmware does not use.
std::string FirmwareTableName(report::FirmwareTableKind kind, uint64_t key, const std::vector<InstalledTable>& tables) {
  switch (kind) {
    case report::FirmwareTableKind::kHobList: return "the HOB list";
    case report::FirmwareTableKind::kConfigurationTable: return "the configuration table";
    case report::FirmwareTableKind::kAcpiRsdp: return "the ACPI RSDP";
    case report::FirmwareTableKind::kAcpiTable: break;
    default: return "";
  }
  // Key 0 names no ACPI table here; the empty result makes the kFirmwareTable case in Run refuse
  // the record.
  if (key == 0) return "";
  // Signatures come from the tables installed so far: key 1 with an SSDT gives "ACPI table SSDT
  // (key 1)". A key that matches none still gets a name, "ACPI table (key 5)", so it is not
  // refused.
  std::string name = "ACPI table";
  for (const InstalledTable& t : tables) {
    if (t.key == key) name += " " + t.Signature();
  }
  return name + " (key " + std::to_string(key) + ")";
}

// Exception names (Intel SDM Vol. 3A, Table 6-1).
constexpr const char* kExceptionNames[] = {"divide error",
                                           "debug",
                                           "NMI",
                                           "breakpoint",
                                           "overflow",
                                           "BOUND range exceeded",
                                           "invalid opcode",
                                           "device not available",
                                           "double fault",
                                           "coprocessor segment overrun",
                                           "invalid TSS",
                                           "segment not present",
                                           "stack-segment fault",
                                           "general protection",
                                           "page fault",
                                           "reserved",
                                           "x87 floating-point error",
                                           "alignment check",
                                           "machine check",
                                           "SIMD floating-point",
                                           "virtualization",
                                           "control protection"};

// The parameter is a reference to an array of exactly 16 bytes, the size Guid is asserted to have,
// so the copy can neither overrun nor leave a field unset.
Guid GuidOf(const uint8_t (&bytes)[16]) {
  Guid g;
  std::memcpy(&g, bytes, sizeof g);
  return g;
}

// One record applied to the report so far; `fail` names the record.
class Apply {
 public:
  // Keeps references, so the record, the source name and the report must outlive the object. Bytes
  // uses it as a temporary for one record, and Run leaves the record list alone.
  Apply(const ReportRecord& record, const std::string& source, FirmwareReport& r)
      : rec_(record), source_(source), r_(r) {}

  // Does not return: the checks below rely on the throw and go on to use the pointer, index or
  // iterator they have just tested.
  [[noreturn]] void Fail(const std::string& why) const {
    throw InputError(source_ + ", report record " + std::to_string(rec_.number) + " (" + rec_.Info().name +
                     "): " + why);
  }

  // The reference points into livePool and dies with the entry, so a caller that erases the buffer
  // has to copy it first. `what` completes the message, as in "a free of no live buffer".
  const PoolBlock& LiveBuffer(uint64_t address, const char* what) const {
    auto live = r_.livePool.find(address);
    if (live == r_.livePool.end()) Fail(std::string("a ") + what + " of no live buffer");
    return live->second;
  }

  // Gives a writable driver even from a const method, as r_ is a reference. The result points into
  // a vector and must not be kept across a later kDriver record, which may reallocate it.
  DispatchedDriver& Driver(uint32_t index) const {
    if (index >= r_.drivers.size()) Fail("driver " + std::to_string(index) + " was never announced");
    return r_.drivers[index];
  }

  void Run();

 private:
  void Dispatch();

  const ReportRecord& rec_;
  const std::string& source_;
  FirmwareReport& r_;
};

// Handles the records about dispatched drivers. A kind that neither this switch nor the one in Run
// lists is passed over without an error.
void Apply::Dispatch() {
  switch (rec_.kind) {
    case Kind::kDriver: {
      auto p = rec_.As<report::Driver>();
      // Indices must arrive as 0, 1, 2 and so on, which keeps a driver's index equal to its place
      // in the vector; Driver() looks it up by that alone.
      if (p.index != r_.drivers.size()) Fail("driver " + std::to_string(p.index) + " out of order");
      DispatchedDriver d;
      d.index = p.index;
      d.name = GuidOf(p.name);
      d.uiName = rec_.tail.empty() ? "-" : rec_.TailText();
      r_.drivers.push_back(std::move(d));
      return;
    }
    case Kind::kDriverDepex: {
      auto p = rec_.As<report::DriverDepex>();
      Driver(p.index).depex = DepexWord(rec_.tail, p.present != 0);
      return;
    }
    case Kind::kDriverStart: {
      auto p = rec_.As<report::DriverStart>();
      DispatchedDriver& d = Driver(p.index);
      d.started = true;
      d.pass = p.pass;
      d.base = p.base;
      d.size = p.size;
      d.entry = p.entry;
      d.relocations = p.relocations;
      return;
    }
    case Kind::kDriverStatus: {
      auto p = rec_.As<report::DriverStatus>();
      Driver(p.index).status = p.status;
      return;
    }
    case Kind::kDriverNotDispatched: {
      auto p = rec_.As<report::DriverNotDispatched>();
      DispatchedDriver& d = Driver(p.index);
      // The name lookup doubles as the range check: a value with no name is refused before it is
      // cast to the enum below.
      const char* why = report::NameOf(report::kNotDispatchedNames, p.why);
      if (why == nullptr) Fail("an unknown reason " + std::to_string(p.why));
      d.notDispatched = why;
      switch (static_cast<report::NotDispatched>(p.why)) {
        case report::NotDispatched::kWaiting:
        case report::NotDispatched::kOnRequest:
          // The tail is a packed run of 16-byte GUIDs: 32 bytes give two, 40 are refused. Without
          // the check the last copy could read past the tail. An empty tail passes and leaves the
          // list empty.
          if (rec_.tail.size() % 16 != 0) Fail("a waiting list that is not whole GUIDs");
          for (size_t at = 0; at < rec_.tail.size(); at += 16) {
            Guid g;
            std::memcpy(&g, rec_.tail.data() + at, sizeof g);
            d.waitingFor.push_back(g);
          }
          return;
        case report::NotDispatched::kBefore:
        case report::NotDispatched::kAfter: d.detail = GuidWord(p.target); return;
        default: d.detail = rec_.TailText(); return;
      }
    }
    default: return;
  }
}

// Applies the record to the report. Checks mostly come before the change they guard, and a new
// kind that needs earlier state should look it up through the helpers above so that a mismatch is
// reported with the record's number.
void Apply::Run() {
  const uint64_t picoseconds = rec_.picoseconds;
  switch (rec_.kind) {
    case Kind::kBegin: {
      const char* platform = report::NameOf(report::kPlatformNames, rec_.As<report::Begin>().platform);
      // Tested before `started` is set, so a Begin with an unknown platform does not count as a
      // start, and before a null pointer could reach the string.
      if (platform == nullptr) Fail("an unknown platform");
      r_.started = true;
      r_.platform = platform;
      return;
    }
    case Kind::kEnd: r_.complete = true; return;
    case Kind::kCall: {
      auto p = rec_.As<report::Call>();
      if (p.service >= contract::kServiceCount) Fail("service " + std::to_string(p.service) + " is not in the catalogue");
      ServiceCallRecord c;
      c.service = ServiceWord(p.service);
      c.caller = p.caller;
      c.picoseconds = picoseconds;
      // The field starts at UINT64_MAX, so the first call always sets it; later ones can just
      // lower it.
      r_.lowestCallStack = std::min(r_.lowestCallStack, p.stack);
      // Taken before the push below, the size is the index the new call is about to get. An index
      // stays valid when `calls` grows, where a pointer might not.
      r_.openCalls.push_back(r_.calls.size());
      r_.calls.push_back(std::move(c));
      return;
    }
    case Kind::kReturn: {
      auto p = rec_.As<report::Return>();
      // Calls nest, so a return must match the innermost open one. With calls 0 and 3 open, it has
      // to name the service of call 3 and leaves call 0 open. Words are compared because the call
      // record keeps the service's word, not its number.
      if (r_.openCalls.empty() || r_.calls[r_.openCalls.back()].service != ServiceWord(p.service)) {
        Fail("a return without its call");
      }
      ServiceCallRecord& c = r_.calls[r_.openCalls.back()];
      r_.openCalls.pop_back();
      c.status = p.status;
      c.injected = p.injected != 0;
      return;
    }
    case Kind::kTplNote: {
      auto p = rec_.As<report::TplNote>();
      r_.notes.push_back(FirmwareNote{NoteText(p), p.caller});
      return;
    }
    case Kind::kFreePoolNote: {
      auto p = rec_.As<report::FreePoolNote>();
      r_.notes.push_back(FirmwareNote{NoteText(p), p.caller});
      return;
    }
    case Kind::kPciExpressWindow: r_.pciExpressId = rec_.As<report::PciExpressWindow>().id; return;
    case Kind::kCmosPrintLevel: r_.cmosPrintLevel = rec_.As<report::CmosPrintLevel>().value; return;
    case Kind::kImage: {
      auto p = rec_.As<report::Image>();
      ImageSummary image;
      image.base = p.base;
      image.size = p.size;
      image.preferredBase = p.preferredBase;
      image.entry = p.entry;
      image.relocations = p.relocations;
      r_.image = image;
      return;
    }
    case Kind::kImageStack: r_.imageStackTop = rec_.As<report::ImageStack>().top; return;
    case Kind::kStatus: r_.status = rec_.As<report::Status>().status; return;
    case Kind::kTpl: r_.exitTpl = rec_.As<report::Tpl>().tpl; return;
    case Kind::kTable: {
      auto p = rec_.As<report::Table>();
      r_.tables.push_back(MakeInstalledTable(p.key, rec_.tail, p.caller));
      return;
    }
    case Kind::kBreakpoint: r_.breakpoints.push_back(rec_.As<report::Breakpoint>().address); return;
    case Kind::kBreakpoints: r_.breakpointCount = rec_.As<report::Breakpoints>().count; return;
    case Kind::kTableRemoved: {
      uint64_t key = rec_.As<report::TableRemoved>().key;
      // Drops all tables with this key, and a key that matches none is accepted. Firmware table
      // records that come later no longer find the signature.
      std::erase_if(r_.tables, [key](const InstalledTable& t) { return t.key == key; });
      return;
    }
    case Kind::kPoolAlloc: {
      auto p = rec_.As<report::PoolAlloc>();
      PoolBlock b;
      b.address = p.address;
      b.size = p.size;
      b.owner = ServiceWord(p.service);
      b.caller = p.caller;
      r_.pool.allocations += 1;
      r_.pool.allocatedBytes += b.size;
      r_.livePool[b.address] = std::move(b);
      uint64_t bytes = 0;
      // The peak is taken from the buffers live right now. With 32 and 48 bytes live it is 80;
      // after the 48 are freed and 16 allocated the sum is 48, and the peak stays 80.
      for (const auto& [address, block] : r_.livePool) bytes += block.size;
      r_.pool.peakBytes = std::max(r_.pool.peakBytes, bytes);
      r_.pool.peakBuffers = std::max<uint64_t>(r_.pool.peakBuffers, r_.livePool.size());
      return;
    }
    case Kind::kPoolFree: {
      uint64_t address = rec_.As<report::PoolFree>().address;
      // The buffer is copied to freedPool before the erase destroys it, so a later pool fault can
      // still describe it. An unknown address throws here and leaves both maps unchanged.
      r_.freedPool[address] = LiveBuffer(address, "free");
      r_.livePool.erase(address);
      return;
    }
    case Kind::kGuard: {
      auto p = rec_.As<report::Guard>();
      GuardRange g;
      g.address = p.address;
      g.size = p.size;
      g.kind = static_cast<report::GuardKind>(p.kind);
      // Both kinds look in the live pool, so a kFreed guard has to be reported before the
      // kPoolFree record of its buffer. The buffer is copied, and the guard keeps its description
      // after that free.
      if (g.kind == report::GuardKind::kPool || g.kind == report::GuardKind::kFreed) {
        g.buffer = LiveBuffer(p.buffer, "guard");
      } else if (g.kind != report::GuardKind::kStack && g.kind != report::GuardKind::kNull) {
        Fail("an unknown guard " + std::to_string(p.kind));
      }
      r_.guards.push_back(std::move(g));
      return;
    }
    case Kind::kUnguard: {
      auto p = rec_.As<report::Unguard>();
      GuardRange g;
      g.address = p.address;
      g.size = p.size;
      // `kind` and `buffer` keep their defaults here, so test `unguard` before reading `kind`.
      g.unguard = true;
      r_.guards.push_back(std::move(g));
      return;
    }
    case Kind::kFirmwareTable: {
      auto p = rec_.As<report::FirmwareTable>();
      FirmwareTableRange t;
      t.address = p.address;
      t.size = p.size;
      // The name is fixed now, from the tables known at this point, so an ACPI table's own kTable
      // record must come first for its signature to appear.
      t.name = FirmwareTableName(static_cast<report::FirmwareTableKind>(p.table), p.key, r_.tables);
      if (t.name.empty()) Fail("an unknown firmware table");
      r_.firmwareTables.push_back(std::move(t));
      return;
    }
    case Kind::kFirmwareTableOpen: {
      auto p = rec_.As<report::FirmwareTableOpen>();
      FirmwareTableRange t;
      t.address = p.address;
      t.size = p.size;
      // The name stays empty on purpose for an open range; the empty-name check applies to the
      // kFirmwareTable case alone.
      t.open = true;
      r_.firmwareTables.push_back(std::move(t));
      return;
    }
    case Kind::kProtect: {
      auto p = rec_.As<report::Protect>();
      constexpr uint32_t kAll = report::kAccessRead | report::kAccessWrite | report::kAccessExecute;
      // Rejects bits outside read, write and execute. Any mix of the three passes, and so does 0,
      // no access at all.
      if ((p.access & ~kAll) != 0) Fail(HexAddress(p.access) + " is not an access");
      ProtectedRange range;
      range.address = p.address;
      range.size = p.size;
      range.access = p.access;
      // A name that fills its whole field has no terminating zero, so the length is bounded by the
      // field.
      range.name = std::string(p.name, strnlen(p.name, sizeof p.name));
      r_.protections.push_back(std::move(range));
      return;
    }
    case Kind::kUnprotected: {
      auto p = rec_.As<report::UnprotectedPart>();
      const char* why = report::NameOf(report::kUnprotectedNames, p.why);
      if (why == nullptr) Fail("an unknown reason " + std::to_string(p.why));
      r_.unprotected.push_back(UnprotectedSection{std::string(p.name, strnlen(p.name, sizeof p.name)), why});
      return;
    }
    case Kind::kPoolFault: {
      auto p = rec_.As<report::PoolFault>();
      const char* kind = report::NameOf(report::kPoolFaultNames, p.kind);
      if (kind == nullptr) Fail("an unknown pool fault " + std::to_string(p.kind));
      PoolFault f;
      f.kind = kind;
      f.address = p.address;
      f.caller = p.caller;
      // A refused free names its service; slack found at the entry's return (caller 0) has none.
      if (p.service > contract::kServiceCount) Fail("service " + std::to_string(p.service) + " is not in the catalogue");
      // kServiceCount stands for "no service" here, which is why the check above allows it. Caller
      // and service must be both present or both absent.
      if ((p.caller != 0) != (p.service != contract::kServiceCount)) Fail("a pool fault's service does not match its caller");
      if (p.service != contract::kServiceCount) {
        f.service = ServiceWord(p.service);
      }
      if (p.hasBuffer != 0) {
        // An address can be in both maps, since freedPool keeps its entry when the address is
        // allocated again; the live buffer wins. A second free of the same address finds its
        // buffer in freedPool.
        if (auto live = r_.livePool.find(p.buffer); live != r_.livePool.end()) {
          f.buffer = live->second;
        } else if (auto freed = r_.freedPool.find(p.buffer); freed != r_.freedPool.end()) {
          f.buffer = freed->second;
        } else {
          Fail("a pool fault of no known buffer");
        }
      }
      r_.poolFault = std::move(f);
      return;
    }
    case Kind::kImageProtocol: {
      auto p = rec_.As<report::ImageProtocol>();
      r_.imageProtocols.push_back(ProtocolEntry{GuidOf(p.guid), p.interface});
      return;
    }
    case Kind::kUnprovided: {
      auto p = rec_.As<report::Unprovided>();
      r_.unprovided = UnprovidedCall{ServiceWord(p.service), p.caller};
      return;
    }
    case Kind::kFault: {
      auto p = rec_.As<report::Fault>();
      r_.fault = FirmwareFault{p.vector, p.errorCode, p.rip, p.cr2, ServiceWord(p.service), p.caller};
      return;
    }
    case Kind::kDispatchPasses: r_.dispatchPasses = rec_.As<report::DispatchPasses>().passes; return;
    case Kind::kDebugMask: {
      auto p = rec_.As<report::DebugMask>();
      r_.debugMask = DebugMaskReading{p.status, p.level};
      return;
    }
    case Kind::kAfterEntryCall: {
      auto p = rec_.As<report::AfterEntryCall>();
      if (p.index != r_.afterEntry.size()) Fail("after-entry call " + std::to_string(p.index) + " out of order");
      // Must precede the copy of the out-cells, which would otherwise read past the fixed array in
      // the record.
      if (p.outCount > std::size(p.outCells)) Fail(std::to_string(p.outCount) + " out-cells, more than a call has");
      // The status is stored as 0 when the call was not made, so look at the `made` value before
      // taking 0 for success.
      AfterEntryOutcome o{p.index, p.lookupStatus, p.made != 0, p.made != 0 ? p.status : 0, {}};
      o.outCells.assign(p.outCells, p.outCells + p.outCount);
      r_.afterEntry.push_back(std::move(o));
      return;
    }
    case Kind::kFirmwareError: r_.firmwareError = rec_.TailText(); return;
    default: Dispatch(); return;
  }
}

}  // namespace

void FirmwareReportReader::Bytes(std::span<const uint8_t> bytes, uint64_t picoseconds) {
  // The size before feeding marks the first new record, so earlier ones are not applied twice.
  // Bytes that complete no record leave the loop nothing to do.
  size_t next = records_.size();
  stream_.Feed(bytes, picoseconds, records_);
  for (; next < records_.size(); ++next) {
    try {
      Apply(records_[next], stream_.Source(), report_).Run();
    } catch (...) {
      records_.resize(next);  // kept are the records read before the one refused
      throw;
    }
  }
}

// A report that began but did not end is returned as well; `complete` tells the two apart.
const FirmwareReport& FirmwareReportReader::Report() const {
  if (!report_.started) {
    throw InputError(stream_.Source() + ": no Begin record (the firmware did not start)");
  }
  return report_;
}

std::string DescribeFault(const FirmwareFault& f) {
  std::ostringstream out;
  out << "processor exception " << f.vector;
  // The table covers vectors 0 to 21; a higher one, such as 32, is given by number alone.
  if (f.vector < std::size(kExceptionNames)) out << " (" << kExceptionNames[f.vector] << ")";
  out << ", error code " << HexAddress(f.errorCode) << ", at " << HexAddress(f.rip);
  // CR2 holds the faulting address for a page fault, vector 14, and says nothing about other
  // exceptions.
  if (f.vector == 14) out << ", CR2 " << HexAddress(f.cr2);
  if (f.service != "-") out << ", in " << f.service << " called from " << HexAddress(f.caller);
  return out.str();
}

}  // namespace qv::emu
