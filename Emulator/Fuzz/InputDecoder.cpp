#include <Fuzz/InputDecoder.h>

#include <Fuzz/InputReader.h>

#include <Contract/ProtocolCatalogue.h>
#include <Contract/ServiceCatalogue.h>
#include <Emulator/Board/BoardFacts.h>
#include <Firmware/Guid.h>
#include <Formats/FirmwareVolume.h>
#include <Scenario/ServiceStatuses.h>
#include <Volume/VolumeBuilder.h>

#include <array>
#include <string>
#include <vector>

namespace qv::emu::fuzz {

namespace {

// The table files of boards 14 and 15 (their names differ in four places).
constexpr Guid kBoard14TableFile{0x0A6A8929, 0xE21C, 0x4293, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2D}};
constexpr Guid kBoard15TableFile{0x0A6A8928, 0xE21B, 0x4292, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2C}};

constexpr std::array<uint64_t, 4> kTpls = {4, 8, 16, 31};
// Section types other than raw that a table file may hold; the driver
// reads past them (PI 1.8 Vol. 3, 2.1.5.1).
constexpr std::array<uint8_t, 4> kOtherSections = {formats::kSectionUserInterface, formats::kSectionVersion,
                                                   formats::kSectionFreeformSubtypeGuid, formats::kSectionPic};
// This and the size below are used as divisors, so they are exclusive: at most 5 sections, each
// with a body of at most 599 bytes.
constexpr unsigned kMaxSections = 6;
constexpr unsigned kMaxSectionSize = 600;
constexpr unsigned kLengthOffset = 4;  // EFI_ACPI_DESCRIPTION_HEADER.Length (ACPI 6.5, 5.2.6)

formats::FormatGuid ToFormatGuid(const Guid& g) {
  formats::FormatGuid f;
  f.data1 = g.data1;
  f.data2 = g.data2;
  f.data3 = g.data3;
  std::copy(g.data4.begin(), g.data4.end(), f.data4);
  return f;
}

// The services that can fail for a conforming caller, with those failures
// (the catalogue's `failures`, not every status a contract lists: a warning
// such as EFI_WARN_BUFFER_TOO_SMALL cannot happen to a caller that let the
// service allocate).
struct Failable {
  const char* name;
  std::vector<uint64_t> statuses;
};

std::vector<Failable> FailableServices() {
  std::vector<Failable> out;
  for (const contract::ServiceInfo& s : contract::kServices) {
    if (!contract::IsFailable(s)) continue;
    Failable f{s.name, {}};
    for (uint64_t status : s.failures) {
      if (status != 0 && ServiceCanReturn(s.name, status)) f.statuses.push_back(status);
    }
    if (!f.statuses.empty()) out.push_back(std::move(f));
  }
  return out;
}

void Uarts(InputReader& in, BoardConfig& board) {
  for (UartConfig& uart : board.uarts) {
    uart.lineControl = in.U8();
    uart.divisor = in.U16();
    uart.fifoEnabled = (in.U8() & 1) != 0;
  }
}

void SuperIo(InputReader& in, BoardConfig& board) {
  for (SuperIoDeviceConfig& device : board.superIoUarts) {
    device.activate = in.U8();
    device.base = in.U16();
    device.irq = in.U8();
  }
}

void Pci(InputReader& in, BoardConfig& board) {
  board.hostBridgeRegisterFC = in.U8();
  // Read even when the board has no window, so the fields after it stay at the same place in the
  // input. The mask aligns the address to 4 KiB and the top bit is forced on: 0x12345678 becomes
  // 0x92345000.
  uint32_t bar = in.U32();
  if (board.registerWindowBar) {
    board.registerWindowBar = 0x80000000u | (bar & 0x7FFFF000u);
  }
  for (PciBridgeConfig& bridge : board.pci.bridges) {
    bridge.command = in.U16();
    bridge.secondaryBus = in.U8();
    bridge.subordinateBus = in.U8();
    bridge.ioBase = in.U8();
    bridge.ioLimit = in.U8();
    bridge.powerState = in.U8() & 3;
  }
  if (board.pci.serial) {
    board.pci.serial->command = in.U16();
    board.pci.serial->barValue = in.U32();
    board.pci.serial->powerState = in.U8() & 3;
  }
}

void GuidHobs(InputReader& in, FirmwareConfig& fw) {
  unsigned count = 1 + in.U8() % 3;
  for (unsigned i = 0; i < count; ++i) {
    GuidHobConfig hob;
    hob.name.data1 = in.U32();
    hob.name.data2 = in.U16();
    hob.name.data3 = in.U16();
    for (uint8_t& b : hob.name.data4) b = in.U8();
    hob.data = in.Bytes(in.U8() % 40);
    fw.otherGuidHobs.push_back(std::move(hob));
  }
}

void Failures(InputReader& in, FirmwareConfig& fw) {
  static const std::vector<Failable> services = FailableServices();
  unsigned count = in.U8() % 4;
  for (unsigned i = 0; i < count; ++i) {
    ServiceFailure f;
    const Failable& service = services[in.U8() % services.size()];
    f.service = service.name;
    f.call = 1 + in.U8() % 4;
    f.status = service.statuses[in.U8() % service.statuses.size()];
    // A service and call number already listed, the base's own included, is not added again, so
    // fewer than `count` failures may result.
    bool taken = false;
    for (const ServiceFailure& g : fw.failures) taken = taken || (g.service == f.service && g.call == f.call);
    if (!taken) fw.failures.push_back(f);
  }
}

// Calls other drivers make once the entry has returned, with the arguments
// a conforming caller passes (a caller's own bad pointer is no finding of
// the image's).
void AfterEntryCalls(InputReader& in, FirmwareConfig& fw) {
  namespace fs = contract::scenario;
  unsigned count = in.U8() % 4;
  for (unsigned i = 0; i < count; ++i) {
    AfterEntryCall call;
    call.protocol = in.U8() % contract::kProtocolCount;
    const contract::ProtocolInfo& protocol = contract::kProtocols[call.protocol];
    call.member = in.U8() % protocol.memberCount;
    call.lookup = in.Bit(in.U8(), 0) ? fs::Lookup::kImageHandle : fs::Lookup::kLocateProtocol;
    const contract::ProtocolMember& member = protocol.members[call.member];
    for (uint32_t p = 0; p < member.parameterCount; ++p) {
      switch (member.parameters[p]) {
        case fs::Argument::kThis: call.arguments.push_back({fs::Argument::kThis, 0}); break;
        case fs::Argument::kOutCell:
          call.arguments.push_back(in.Bit(in.U8(), 0) ? CallArgument{fs::Argument::kValue, 0}
                                                      : CallArgument{fs::Argument::kOutCell, 0});
          break;
        case fs::Argument::kValue: call.arguments.push_back({fs::Argument::kValue, in.U64()}); break;
      }
    }
    fw.afterEntry.push_back(std::move(call));
  }
}

volume::SectionRecipe Section(InputReader& in) {
  volume::SectionRecipe section;
  uint8_t type = in.U8();
  // 224 of the 256 values give a raw section; the rest pick from the list by remainder, as 0xE1
  // (225) leaves 1, the version section.
  section.type = type < 0xE0 ? formats::kSectionRaw : kOtherSections[type % kOtherSections.size()];
  uint32_t size = in.U16() % kMaxSectionSize;
  uint8_t mode = in.U8() % 4;
  uint32_t length = size;
  // Mode 0 leaves the length true. For a size of 100, mode 1 gives 0 to 100, mode 2 any 32-bit
  // value and mode 3 101 to 356.
  if (mode == 1) {
    length = size - std::min<uint32_t>(size, in.U8());
  } else if (mode == 2) {
    length = in.U32();
  } else if (mode == 3) {
    length = size + 1 + in.U8();
  }
  section.body = in.Bytes(size);
  // The field fills bytes 4 to 7, lowest byte first, so a body under 8 bytes has no room for it
  // and stays as read.
  if (size >= kLengthOffset + 4) {
    for (unsigned i = 0; i < 4; ++i) section.body[kLengthOffset + i] = static_cast<uint8_t>(length >> (8 * i));
  }
  return section;
}

}  // namespace

Scenario DecodeScenario(std::span<const uint8_t> input, const Scenario& base) {
  InputReader in(input);
  Scenario s = base;
  FirmwareConfig& fw = s.firmware;
  BoardConfig& board = s.board;
  const uint8_t a = in.U8();
  const uint8_t b = in.U8();

  if (in.Bit(a, 0)) {
    board::SetCmosPrintLevel(board.cmos, in.U32());
  }
  const bool hobs = !in.Bit(a, 6) && !in.Bit(a, 7);
  if (in.Bit(a, 1)) {
    unsigned count = 1 + in.U8() % 3;
    uint64_t level = in.U64();
    if (hobs) {
      fw.printLevelHobCount = count;
      fw.printLevelHobValue = level;
    }
  }
  if (in.Bit(a, 2)) {
    // The values the board starts with when decoding is already on.
    board.lpcDecodeRanges = BoardConfig::kLpcDecodeRangesOn;
    board.lpcDecodeEnables = BoardConfig::kLpcDecodeEnablesOn;
  }
  if (in.Bit(a, 3)) {
    board.registerWindowBar.reset();
  }
  fw.acpiTableProtocol = fw.acpiTableProtocol && !in.Bit(a, 4);
  fw.configDatabaseProtocol = fw.configDatabaseProtocol && !in.Bit(a, 5);
  if (in.Bit(a, 6)) {
    fw.configurationTables = false;
    fw.hobList = true;  // the scenario file cannot say otherwise without tables
  } else if (in.Bit(a, 7)) {
    fw.hobList = false;
  }
  if (!hobs) {
    fw.printLevelHobCount = 0;
    fw.otherGuidHobs.clear();
  }

  if (in.Bit(b, 7)) fw.entryTpl = kTpls[in.U8() % kTpls.size()];
  // Each group of board values the model refuses is dropped alone.
  auto group = [&](void (*decode)(InputReader&, BoardConfig&)) {
    BoardConfig before = board;
    decode(in, board);
    if (ValidateBoardConfig(board)) board = before;
  };
  if (in.Bit(b, 3)) group(Uarts);
  if (in.Bit(b, 4)) group(SuperIo);
  if (in.Bit(b, 5)) group(Pci);
  if (in.Bit(b, 6)) {
    std::vector<GuidHobConfig> kept = fw.otherGuidHobs;
    GuidHobs(in, fw);
    if (!hobs || fw.otherGuidHobs.size() > 8) fw.otherGuidHobs = kept;
  }
  Failures(in, fw);

  unsigned sections = in.U8() % kMaxSections;
  if (sections != 0) {
    volume::FileRecipe file;
    file.name = ToFormatGuid(in.Bit(b, 0) ? kBoard15TableFile : kBoard14TableFile);
    file.type = in.Bit(b, 2) ? formats::kFileTypeRaw : formats::kFileTypeFreeform;
    for (unsigned i = 0; i < sections; ++i) file.sections.push_back(Section(in));
    volume::VolumeRecipe recipe;
    recipe.files.push_back(std::move(file));
    std::vector<VolumeConfig> volumes = {VolumeConfig{"fuzzed-table-file.fv", volume::BuildVolume(recipe)}};
    if (in.Bit(b, 1)) {
      for (const VolumeConfig& v : base.firmware.volumes) {
        if (volumes.size() < 8) volumes.push_back(v);
      }
    }
    fw.volumes = std::move(volumes);
  }
  AfterEntryCalls(in, fw);
  return s;
}

}  // namespace qv::emu::fuzz
