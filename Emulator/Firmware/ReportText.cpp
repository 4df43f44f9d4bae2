/*
 * Turns decoded records into text, one line each. RenderRecord starts a Line with the name of the
 * record's kind, reads the payload through As with the struct that belongs to that kind, and
 * appends the fields in a fixed order. The word helpers turn service numbers, GUIDs, access bits
 * and dependency expressions into single fields, with a placeholder where a number has no name.
 * RenderReport joins the lines.
 */
#include <Firmware/ReportText.h>

#include <Contract/ServiceCatalogue.h>
#include <Firmware/Guid.h>
#include <Formats/Depex.h>
#include <Text/HexText.h>


namespace qv::emu {

namespace {

namespace report = contract::report;
using report::Kind;

// A fixed, NUL-padded name field.
template <size_t kSize>
std::string NameWord(const char (&field)[kSize]) {
  // A name that fills the whole field has no NUL, so the field's size bounds the scan as well.
  size_t n = 0;
  while (n < kSize && field[n] != '\0') ++n;
  return std::string(field, n);
}

template <size_t kCount>
std::string Word(const char* const (&names)[kCount], uint64_t value) {
  // NameOf gives null for a value without a name; a 9 would then print as "?9", so the line still
  // shows what came.
  const char* name = report::NameOf(names, value);
  return name != nullptr ? name : "?" + std::to_string(value);
}

// Fields separated by one blank.
class Line {
 public:
  explicit Line(const char* keyword) : text_(keyword) {}
  Line& operator<<(const std::string& field) {
    // An empty field adds no blank either, so a missing optional word leaves no double or trailing
    // space.
    if (!field.empty()) text_ += " " + field;
    return *this;
  }
  Line& Dec(uint64_t value) { return *this << std::to_string(value); }
  Line& Hx(uint64_t value) { return *this << HexAddress(value); }
  std::string Text() const { return text_; }

 private:
  std::string text_;
};

std::string GuidList(const std::vector<uint8_t>& tail) {
  std::string text;
  // Steps over whole groups of 16 bytes: a tail of 32 gives two words, an empty tail gives "", and
  // a remainder shorter than 16 is not read.
  for (size_t at = 0; at + 16 <= tail.size(); at += 16) {
    uint8_t guid[16];
    std::memcpy(guid, tail.data() + at, 16);
    text += (text.empty() ? "" : " ") + GuidWord(guid);
  }
  return text;
}

}  // namespace

std::string ServiceWord(uint32_t service) {
  // The number comes from the report, so it is bounded before it indexes the catalogue.
  return service < contract::kServiceCount ? contract::kServices[service].name : "-";
}

std::string GuidWord(const uint8_t (&guid)[16]) {
  Guid g;
  std::memcpy(&g, guid, sizeof g);
  std::string text = g.ToString();
  // Drops the first and last characters, which are the braces of the registry form.
  return text.substr(1, text.size() - 2);
}

std::string AccessWord(uint32_t access) {
  // Each bit keeps its own position: read and execute without write give "r-x", no access gives
  // "---".
  return std::string((access & report::kAccessRead) != 0 ? "r" : "-") +
         ((access & report::kAccessWrite) != 0 ? "w" : "-") + ((access & report::kAccessExecute) != 0 ? "x" : "-");
}

std::string DepexWord(const std::vector<uint8_t>& depex, bool present) {
  // Absent and empty are different cases: an empty section that is present still goes through
  // DepexText.
  if (!present) return "none";
  std::string text(1024, '\0');
  uint64_t n = formats::DepexText(depex.data(), depex.size(), text.data(), text.size());
  // Cuts the buffer to the returned length, at most 1023, so a larger count cannot stretch the
  // text past what the 1024-byte buffer holds.
  text.resize(std::min<uint64_t>(n, text.size() - 1));
  return text;
}

std::string NoteText(const report::TplNote& note) {
  return ServiceWord(note.service) + " to " + std::to_string(note.to) + " " +
         Word(report::kTplRelationNames, note.relation) + " " + std::to_string(note.current);
}

std::string NoteText(const report::FreePoolNote& note) {
  return "FreePool of " + HexAddress(note.buffer) + " which is not a live pool buffer";
}

std::string RenderRecord(const ReportRecord& r) {
  // Dec, Hx and << all return this same Line, so a case may add its fields over several statements
  // and call Text at the end.
  Line line(r.Info().name);
  switch (r.kind) {
    case Kind::kBegin: {
      auto p = r.As<report::Begin>();
      return (line.Dec(p.version) << Word(report::kPlatformNames, p.platform)).Text();
    }
    case Kind::kEnd: return line.Text();
    case Kind::kPciExpressWindow: {
      auto p = r.As<report::PciExpressWindow>();
      return line.Hx(p.base).Hx(p.id).Text();
    }
    case Kind::kCmosPrintLevel: return line.Hx(r.As<report::CmosPrintLevel>().value).Text();
    case Kind::kImage: {
      auto p = r.As<report::Image>();
      return line.Hx(p.base).Hx(p.size).Hx(p.preferredBase).Hx(p.entry).Dec(p.relocations).Dec(p.subsystem).Text();
    }
    case Kind::kImageStack: return line.Hx(r.As<report::ImageStack>().top).Text();
    case Kind::kCall: {
      auto p = r.As<report::Call>();
      // The inner parentheses are needed: a member call binds tighter than <<, so without them Hx
      // would be looked up on the string ServiceWord returns.
      return (line << ServiceWord(p.service)).Hx(p.caller).Hx(p.stack).Text();
    }
    case Kind::kReturn: {
      auto p = r.As<report::Return>();
      return ((line << ServiceWord(p.service)).Hx(p.status) << (p.injected != 0 ? "injected" : "ran")).Text();
    }
    case Kind::kUnprovided: {
      auto p = r.As<report::Unprovided>();
      return (line << ServiceWord(p.service)).Hx(p.caller).Text();
    }
    case Kind::kTplNote: {
      auto p = r.As<report::TplNote>();
      return (line.Hx(p.caller) << NoteText(p)).Text();
    }
    case Kind::kFreePoolNote: {
      auto p = r.As<report::FreePoolNote>();
      return (line.Hx(p.caller) << NoteText(p)).Text();
    }
    case Kind::kTable: {
      auto p = r.As<report::Table>();
      // The length shown is the tail's, because the table's bytes travel as the tail and not in
      // the payload.
      return (line.Dec(p.key).Dec(r.tail.size()).Hx(p.caller) << HexBytes(r.tail)).Text();
    }
    case Kind::kTableRemoved: return line.Dec(r.As<report::TableRemoved>().key).Text();
    case Kind::kPoolAlloc: {
      auto p = r.As<report::PoolAlloc>();
      return (line.Hx(p.address).Dec(p.size) << ServiceWord(p.service)).Hx(p.caller).Text();
    }
    case Kind::kPoolFree: return line.Hx(r.As<report::PoolFree>().address).Text();
    case Kind::kDriver: {
      auto p = r.As<report::Driver>();
      // A driver without a name gets "-", since Line would skip an empty field and leave the
      // column out.
      return (line.Dec(p.index) << GuidWord(p.name) << (r.tail.empty() ? "-" : r.TailText())).Text();
    }
    case Kind::kDriverDepex: {
      auto p = r.As<report::DriverDepex>();
      return (line.Dec(p.index) << DepexWord(r.tail, p.present != 0)).Text();
    }
    case Kind::kDriverStart: {
      auto p = r.As<report::DriverStart>();
      return line.Dec(p.index).Dec(p.pass).Hx(p.base).Hx(p.size).Hx(p.entry).Dec(p.relocations).Text();
    }
    case Kind::kDriverStatus: {
      auto p = r.As<report::DriverStatus>();
      return line.Dec(p.index).Hx(p.status).Text();
    }
    case Kind::kDriverNotDispatched: {
      auto p = r.As<report::DriverNotDispatched>();
      line.Dec(p.index) << Word(report::kNotDispatchedNames, p.why);
      // The reason decides where the last field comes from: GUIDs in the tail for waiting and
      // on-request, the payload's target for before and after, and the tail as text for the
      // others.
      switch (static_cast<report::NotDispatched>(p.why)) {
        case report::NotDispatched::kWaiting:
        case report::NotDispatched::kOnRequest: return (line << GuidList(r.tail)).Text();
        case report::NotDispatched::kBefore:
        case report::NotDispatched::kAfter: return (line << GuidWord(p.target)).Text();
        default: return (line << r.TailText()).Text();
      }
    }
    case Kind::kDispatchPasses: return line.Dec(r.As<report::DispatchPasses>().passes).Text();
    case Kind::kGuard: {
      auto p = r.As<report::Guard>();
      line.Hx(p.address).Hx(p.size) << Word(report::kGuardKindNames, p.kind);
      // Only pool and freed guards show a buffer address; for other kinds the line ends with the
      // kind's name.
      if (p.kind == static_cast<uint32_t>(report::GuardKind::kPool) ||
          p.kind == static_cast<uint32_t>(report::GuardKind::kFreed)) {
        line.Hx(p.buffer);
      }
      return line.Text();
    }
    case Kind::kUnguard: {
      auto p = r.As<report::Unguard>();
      return line.Hx(p.address).Hx(p.size).Text();
    }
    case Kind::kFirmwareTable: {
      auto p = r.As<report::FirmwareTable>();
      line.Hx(p.address).Hx(p.size) << Word(report::kFirmwareTableNames, p.table);
      // Key 0 stands for no key, and the line then ends with the table's name.
      if (p.key != 0) line.Dec(p.key);
      return line.Text();
    }
    case Kind::kFirmwareTableOpen: {
      auto p = r.As<report::FirmwareTableOpen>();
      return line.Hx(p.address).Hx(p.size).Text();
    }
    case Kind::kProtect: {
      auto p = r.As<report::Protect>();
      return (line.Hx(p.address).Hx(p.size) << AccessWord(p.access) << NameWord(p.name)).Text();
    }
    case Kind::kUnprotected: {
      auto p = r.As<report::UnprotectedPart>();
      return (line << NameWord(p.name) << Word(report::kUnprotectedNames, p.why)).Text();
    }
    case Kind::kPoolFault: {
      auto p = r.As<report::PoolFault>();
      (line << Word(report::kPoolFaultNames, p.kind)).Hx(p.address).Hx(p.caller) << ServiceWord(p.service);
      // Presence has its own flag, so a buffer address of 0 can still be printed.
      if (p.hasBuffer != 0) line.Hx(p.buffer);
      return line.Text();
    }
    case Kind::kStatus: return line.Hx(r.As<report::Status>().status).Text();
    case Kind::kTpl: return line.Dec(r.As<report::Tpl>().tpl).Text();
    case Kind::kBreakpoint: return line.Hx(r.As<report::Breakpoint>().address).Text();
    case Kind::kBreakpoints: return line.Dec(r.As<report::Breakpoints>().count).Text();
    case Kind::kImageProtocol: {
      auto p = r.As<report::ImageProtocol>();
      return (line << GuidWord(p.guid)).Hx(p.interface).Text();
    }
    case Kind::kFault: {
      auto p = r.As<report::Fault>();
      return (line.Dec(p.vector).Hx(p.errorCode).Hx(p.rip).Hx(p.cr2) << ServiceWord(p.service)).Hx(p.caller).Text();
    }
    case Kind::kFirmwareError: return (line << r.TailText()).Text();
    case Kind::kDebugMask: {
      auto p = r.As<report::DebugMask>();
      return line.Hx(p.status).Hx(p.level).Text();
    }
    case Kind::kAfterEntryCall: {
      auto p = r.As<report::AfterEntryCall>();
      line.Dec(p.index).Hx(p.lookupStatus);
      // Without a call there is no status and no out-cell to show, so the line stops after the
      // index, the lookup's status and this word.
      if (p.made == 0) return (line << "not-made").Text();
      line << "made";
      line.Hx(p.status);
      // outCount comes from the report, so the array's own size bounds the loop too.
      for (uint32_t i = 0; i < p.outCount && i < std::size(p.outCells); ++i) line.Hx(p.outCells[i]);
      return line.Text();
    }
    // ReportStream::Feed refuses kinds from kCount upwards, so no record it decoded arrives here.
    case Kind::kCount: break;
  }
  return line.Text();
}

std::string RenderReport(const std::vector<ReportRecord>& records) {
  std::string text;
  for (const ReportRecord& r : records) {
    // Every line ends in a newline, the last one too; no records give an empty text.
    text += RenderRecord(r) + "\n";
  }
  return text;
}

}  // namespace qv::emu
