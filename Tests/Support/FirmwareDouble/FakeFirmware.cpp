// The firmware double: the core's own services, set up, scripted and read
// for the driver's host tests (FakeFirmware.h).
#include "FakeFirmware.h"

#include <Contract/ReportRecords.h>
#include <Contract/ServiceCatalogue.h>
#include <Firmware.h>
#include <Firmware/Guid.h>
#include <Firmware/ReportText.h>
#include <Handles.h>
#include <Pool.h>
#include <ServiceGate.h>
#include <Volume/VolumeBuilder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv::test {

namespace {

namespace report = contract::report;

FakeFirmware* gLive = nullptr;

// Exactly `size` bytes a buffer, so an access beyond it is a sanitizer report.
void* HeapAllocate(std::uint64_t size) {
  // malloc(0) may return null, which the check below would take for exhausted memory, so an empty
  // request gets one byte.
  void* buffer = std::malloc(size == 0 ? 1 : size);
  if (buffer == nullptr) {
    std::fprintf(stderr, "FakeFirmware: host out of memory\n");
    std::abort();
  }
  return buffer;
}

// At namespace scope, so the address the constructor gives the core stays valid for the whole run.
// Allocation and release must stay a matching pair: malloc with free.
const firmware::PoolBacking kHeapBacking{&HeapAllocate, &std::free};

// The core's entry points the spies stand in front of.
EFI_RAISE_TPL gCoreRaiseTpl;
EFI_RESTORE_TPL gCoreRestoreTpl;
EFI_FV_READ_FILE gCoreReadFile;
EFI_FV_READ_SECTION gCoreReadSection;

void RefreshCrc(EFI_TABLE_HEADER* header) {
  header->CRC32 = 0;
  header->CRC32 = firmware::Crc32(header, header->HeaderSize);
}

}  // namespace

// A bytewise compare is exact here because the 4, 2, 2 and 8 byte fields fill the 16-byte
// structure with no padding.
bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

std::string GuidText(const EFI_GUID& guid) {
  qv::emu::Guid host{guid.Data1, guid.Data2, guid.Data3, {}};
  std::copy(guid.Data4, guid.Data4 + 8, host.data4.begin());
  return host.ToString(qv::emu::Guid::kNoBraces);
}

EFI_GUID GuidFromText(std::string_view text) {
  const auto host = qv::emu::Guid::Parse(text);
  if (text.size() != 36 || !host) {
    std::fprintf(stderr, "GuidFromText: malformed GUID \"%.*s\"\n", static_cast<int>(text.size()), text.data());
    std::abort();
  }
  EFI_GUID guid{host->data1, host->data2, host->data3, {}};
  std::copy(host->data4.begin(), host->data4.end(), guid.Data4);
  return guid;
}

// Spies in front of the core's entry points: they note the arguments the
// core's log does not carry, then the core's service runs unchanged.
struct FakeFirmware::Spies {
  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
    gLive->tplCalls_.push_back({"RaiseTPL", NewTpl, firmware::CurrentTpl()});
    return gCoreRaiseTpl(NewTpl);
  }
  static VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) {
    gLive->tplCalls_.push_back({"RestoreTPL", OldTpl, firmware::CurrentTpl()});
    gCoreRestoreTpl(OldTpl);
  }
  static std::size_t VolumeIndex(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This) {
    auto it = std::find(gLive->volumes_.begin(), gLive->volumes_.end(), This);
    return it != gLive->volumes_.end() ? static_cast<std::size_t>(it - gLive->volumes_.begin()) : SIZE_MAX;
  }
  static EFI_STATUS EFIAPI ReadFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This, CONST EFI_GUID* NameGuid, VOID** Buffer,
                                    UINTN* BufferSize, EFI_FV_FILETYPE* FoundType,
                                    EFI_FV_FILE_ATTRIBUTES* FileAttributes, UINT32* AuthenticationStatus) {
    VolumeCall call{VolumeIndex(This), "ReadFile", NameGuid != nullptr ? *NameGuid : EFI_GUID{}, 0, 0,
                    Buffer == nullptr, EFI_SUCCESS};
    call.status = gCoreReadFile(This, NameGuid, Buffer, BufferSize, FoundType, FileAttributes, AuthenticationStatus);
    gLive->volumeCalls_.push_back(call);
    return call.status;
  }
  static EFI_STATUS EFIAPI ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This, CONST EFI_GUID* NameGuid,
                                       EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                       UINTN* BufferSize, UINT32* AuthenticationStatus) {
    VolumeCall call{VolumeIndex(This), "ReadSection", NameGuid != nullptr ? *NameGuid : EFI_GUID{}, SectionType,
                    SectionInstance, Buffer == nullptr, EFI_SUCCESS};
    call.status =
        gCoreReadSection(This, NameGuid, SectionType, SectionInstance, Buffer, BufferSize, AuthenticationStatus);
    gLive->volumeCalls_.push_back(call);
    return call.status;
  }
};

FakeFirmware::FakeFirmware() {
  if (gLive != nullptr) {
    std::fprintf(stderr, "FakeFirmware: only one instance may be live at a time\n");
    std::abort();
  }
  gLive = this;
  firmware::ResetFirmware(&kHeapBacking);
  firmware::SetStopHandler(nullptr);
  capture_ = std::make_unique<ReportCapture>([this](const emu::ReportRecord& r) { Observe(r); });
  firmware::Scenario scenario;
  firmware::SetScenarioDefaults(&scenario);
  scenario.configurationTables = scenario.hobList = false;
  EFI_BOOT_SERVICES* bs = firmware::BuildBootServices(scenario.systemTableRevision, scenario.entryTpl);
  EFI_RUNTIME_SERVICES* rt = firmware::BuildRuntimeServices(scenario.systemTableRevision);
  systemTable_ = firmware::BuildSystemTable(scenario, bs, rt, nullptr);
  gCoreRaiseTpl = bs->RaiseTPL;
  gCoreRestoreTpl = bs->RestoreTPL;
  bs->RaiseTPL = &Spies::RaiseTpl;
  bs->RestoreTPL = &Spies::RestoreTpl;
  RefreshCrc(&bs->Hdr);

  loadedImage_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loadedImage_.SystemTable = systemTable_;
  loadedImage_.ImageCodeType = EfiBootServicesCode;
  loadedImage_.ImageDataType = EfiBootServicesData;
  imageHandle_ = InstallProtocol(nullptr, gEfiLoadedImageProtocolGuid, &loadedImage_);
}

FakeFirmware::~FakeFirmware() {
  if (LivePoolBuffers() != 0 && !allowLeaks_) {
    std::string sizes;
    for (std::uint32_t i = 0; i < firmware::PoolBlockCount(); ++i) {
      if (firmware::PoolBlockAt(i).live) {
        sizes += " " + std::to_string(firmware::PoolBlockAt(i).size);
      }
    }
    ADD_FAILURE() << "FakeFirmware: " << LivePoolBuffers() << " pool buffer(s) never freed, of sizes" << sizes;
  }
  capture_.reset();
  firmware::ResetFirmware();  // frees what is still live
  gLive = nullptr;
}

// What the core reports as the caller's fault fails the test.
void FakeFirmware::Observe(const emu::ReportRecord& r) {
  switch (r.kind) {
    case report::Kind::kFreePoolNote: {
      auto note = r.As<report::FreePoolNote>();
      bool twice = false;
      for (std::uint32_t i = 0; i < firmware::PoolBlockCount(); ++i) {
        twice = twice || firmware::PoolBlockAt(i).address == note.buffer;
      }
      ADD_FAILURE() << "FakeFirmware: " << emu::NoteText(note) << ": a "
                    << (twice ? "double free" : "foreign free (not a pool buffer)");
      return;
    }
    case report::Kind::kTplNote:
      ADD_FAILURE() << "FakeFirmware: " << emu::NoteText(r.As<report::TplNote>());
      return;
    case report::Kind::kUnprovided:
      ADD_FAILURE() << "FakeFirmware: unexpected call of " << emu::ServiceWord(r.As<report::Unprovided>().service)
                    << ", a service the firmware core does not provide";
      return;
    default: return;
  }
}

void FakeFirmware::SetRevision(UINT32 revision) {
  systemTable_->Hdr.Revision = revision;
  RefreshCrc(&systemTable_->Hdr);
}

// The core's own TPL services, out of the log and past the spies.
void FakeFirmware::SetCurrentTpl(EFI_TPL tpl) {
  Quietly([&] {
    if (tpl > firmware::CurrentTpl()) {
      gCoreRaiseTpl(tpl);
    } else {
      gCoreRestoreTpl(tpl);
    }
    return 0;
  });
}

EFI_TPL FakeFirmware::CurrentTpl() const { return firmware::CurrentTpl(); }

// ---- Pool ---------------------------------------------------------------

std::size_t FakeFirmware::LivePoolBuffers() const {
  std::size_t live = 0;
  for (std::uint32_t i = 0; i < firmware::PoolBlockCount(); ++i) {
    live += firmware::PoolBlockAt(i).live ? 1 : 0;
  }
  return live;
}

bool FakeFirmware::IsLivePoolBuffer(const void* buffer) const { return firmware::IsLivePoolBuffer(buffer); }

// ---- Handle database ----------------------------------------------------

EFI_HANDLE FakeFirmware::InstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  // Null is a request for a new handle; any other value must already be in the database.
  if (handle != nullptr && !firmware::IsHandle(handle)) {
    ADD_FAILURE() << "FakeFirmware::InstallProtocol: unknown handle " << handle;
    return nullptr;
  }
  if (handle != nullptr && firmware::FindInterface(handle, guid) != nullptr) {
    ADD_FAILURE() << "FakeFirmware::InstallProtocol: " << GuidText(guid) << " is already on the handle";
    // The existing interface is left in place and the caller gets its own handle back, so the test
    // can go on after the reported failure.
    return handle;
  }
  firmware::ProtocolEntry entry{guid, interface};
  // The handle goes by address so that the core can store a newly created one in it, which is what
  // this method returns.
  if (!firmware::InstallProtocols(&handle, &entry, 1)) {
    ADD_FAILURE() << "FakeFirmware::InstallProtocol: the handle database is full";
  }
  return handle;
}

void* FakeFirmware::FindProtocol(EFI_HANDLE handle, const EFI_GUID& guid) const {
  return firmware::FindInterface(handle, guid);
}

bool FakeFirmware::HandleExists(EFI_HANDLE handle) const { return firmware::IsHandle(handle); }

std::size_t FakeFirmware::HandleCount() const {
  // Sized to the database limit, so the list cannot be cut short. The null GUID leaves out the
  // protocol filter.
  EFI_HANDLE handles[firmware::kMaxHandles];
  return firmware::HandlesWith(nullptr, handles, firmware::kMaxHandles);
}

EFI_HANDLE FakeFirmware::LastHandleWith(const EFI_GUID& guid) const {
  EFI_HANDLE handles[firmware::kMaxHandles];
  UINT32 count = firmware::HandlesWith(&guid, handles, firmware::kMaxHandles);
  return count != 0 ? handles[count - 1] : nullptr;
}

// ---- Configuration tables and HOB list ----------------------------------

void FakeFirmware::SetConfigurationTable(const EFI_GUID& guid, void* table) {
  EFI_GUID name = guid;
  EFI_STATUS status = Quietly([&] {
    return firmware::InstallConfigurationTable(&name, table != nullptr ? table : &placeholder_);
  });
  if (status != EFI_SUCCESS) {
    ADD_FAILURE() << "FakeFirmware::SetConfigurationTable: InstallConfigurationTable returned " << status;
    return;
  }
  for (UINTN i = 0; table == nullptr && i < systemTable_->NumberOfTableEntries; ++i) {
    if (SameGuid(systemTable_->ConfigurationTable[i].VendorGuid, guid)) {
      systemTable_->ConfigurationTable[i].VendorTable = nullptr;
    }
  }
}

void FakeFirmware::ClearConfigurationTables() {
  while (systemTable_->NumberOfTableEntries != 0) {
    EFI_GUID name = systemTable_->ConfigurationTable[0].VendorGuid;
    Quietly([&] { return firmware::InstallConfigurationTable(&name, nullptr); });
  }
}

void FakeFirmware::SetHobList(const HobListBuilder& hobs) { SetHobList(hobs.Bytes()); }

void FakeFirmware::SetHobList(std::span<const std::uint8_t> bytes) {
  // Rounds up to whole 64-bit words, which gives the 8-byte alignment: 56 bytes take 7 words, 57
  // take 8, the rest of the last word being zero. Replacing the list can move the storage, hence
  // the new table entry below.
  hobStorage_.assign((bytes.size() + 7) / 8, 0);
  if (!bytes.empty()) {
    std::memcpy(hobStorage_.data(), bytes.data(), bytes.size());
  }
  SetConfigurationTable(gEfiHobListGuid, hobStorage_.data());
}

// ---- Variables ----------------------------------------------------------

void FakeFirmware::SetVariable(std::u16string name, const EFI_GUID& guid, UINT32 attributes,
                               std::vector<std::uint8_t> data) {
  firmware::VariableSpec spec{guid, attributes, reinterpret_cast<const CHAR16*>(name.data()),
                              static_cast<UINT32>(name.size()), {data.data(), data.size()}};
  if (!firmware::AddVariable(spec)) {
    ADD_FAILURE() << "FakeFirmware::SetVariable: the core's variable store refused it";
  }
}

// ---- Volumes, ACPI Table and Config Database ----------------------------

EFI_HANDLE FakeFirmware::AddVolume(const FakeVolume& volume) {
  qv::emu::volume::VolumeRecipe recipe;
  for (const FakeFile& file : volume.files) {
    qv::emu::volume::FileRecipe f;
    f.name.data1 = file.name.Data1;
    f.name.data2 = file.name.Data2;
    f.name.data3 = file.name.Data3;
    std::copy(std::begin(file.name.Data4), std::end(file.name.Data4), f.name.data4);
    f.type = file.type;
    for (const FakeSection& section : file.sections) {
      f.sections.push_back({section.type, section.bytes});
    }
    recipe.files.push_back(std::move(f));
  }
  volumeBytes_.push_back(qv::emu::volume::BuildVolume(recipe));
  char error[256];
  if (!firmware::InstallVolume(volumeBytes_.back().data(), volumeBytes_.back().size(), error, sizeof error)) {
    ADD_FAILURE() << "FakeFirmware::AddVolume: the core refused the volume built: " << error;
    return nullptr;
  }
  EFI_HANDLE handle = LastHandleWith(gEfiFirmwareVolume2ProtocolGuid);
  auto* fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(FindProtocol(handle, gEfiFirmwareVolume2ProtocolGuid));
  gCoreReadFile = fv->ReadFile;
  gCoreReadSection = fv->ReadSection;
  fv->ReadFile = &Spies::ReadFile;
  fv->ReadSection = &Spies::ReadSection;
  volumes_.push_back(fv);
  return handle;
}

EFI_FIRMWARE_VOLUME2_PROTOCOL* FakeFirmware::Volume(std::size_t index) {
  return index < volumes_.size() ? volumes_[index] : nullptr;
}

std::vector<VolumeCall> FakeFirmware::VolumeCallsOf(std::size_t volume) const {
  std::vector<VolumeCall> calls;
  std::copy_if(volumeCalls_.begin(), volumeCalls_.end(), std::back_inserter(calls),
               [volume](const VolumeCall& call) { return call.volume == volume; });
  return calls;
}

EFI_HANDLE FakeFirmware::InstallAcpiTableProtocol() {
  if (!firmware::InstallAcpiTableProtocol()) {
    ADD_FAILURE() << "FakeFirmware: the core did not install its ACPI Table protocol";
  }
  return LastHandleWith(gEfiAcpiTableProtocolGuid);
}

EFI_ACPI_TABLE_PROTOCOL* FakeFirmware::AcpiTableProtocol() {
  return static_cast<EFI_ACPI_TABLE_PROTOCOL*>(
      FindProtocol(LastHandleWith(gEfiAcpiTableProtocolGuid), gEfiAcpiTableProtocolGuid));
}

// Made again only when the core's tables changed, so that what a test
// holds of an earlier answer stays valid.
const std::vector<InstalledTable>& FakeFirmware::InstalledTables() {
  bool same = installedTables_.size() == firmware::InstalledTableCount();
  for (UINT32 i = 0; same && i < firmware::InstalledTableCount(); ++i) {
    same = installedTables_[i].key == firmware::InstalledTableAt(i).key;
  }
  if (same) {
    return installedTables_;
  }
  installedTables_.clear();
  for (UINT32 i = 0; i < firmware::InstalledTableCount(); ++i) {
    const firmware::InstalledTable& t = firmware::InstalledTableAt(i);
    InstalledTable table{std::vector<std::uint8_t>(t.bytes, t.bytes + t.size), t.size, t.key, false};
    std::uint8_t sum = 0;
    for (std::uint8_t byte : table.bytes) {
      sum = static_cast<std::uint8_t>(sum + byte);
    }
    table.checksumValid = sum == 0;
    installedTables_.push_back(std::move(table));
  }
  return installedTables_;
}

void FakeFirmware::SetBoardSetting(UINT32 token, UINT64 value) {
  if (configDatabaseInstalled_) {
    ADD_FAILURE() << "FakeFirmware::SetBoardSetting: the Config Database is already installed";
  }
  boardSettings_.push_back({token, value});
}

EFI_HANDLE FakeFirmware::InstallConfigDatabase() {
  configDatabaseInstalled_ = true;
  if (!firmware::InstallConfigDatabaseProtocol(boardSettings_.data(), static_cast<UINT32>(boardSettings_.size()))) {
    ADD_FAILURE() << "FakeFirmware: the core did not install its Config Database protocol";
  }
  return LastHandleWith(gBoardConfigDatabaseProtocolGuid);
}

// ---- Failure injection and call log -------------------------------------

void FakeFirmware::FailCall(std::string_view service, unsigned nth, EFI_STATUS status) {
  const UINT32 index = contract::ServiceIndex(std::string(service).c_str());
  if (index == contract::kServiceCount || nth == 0 || failures_.size() == firmware::kMaxFailures) {
    ADD_FAILURE() << "FakeFirmware::FailCall(" << service << ", " << nth
                  << "): a catalogue service, calls counting from 1, at most " << firmware::kMaxFailures;
    return;
  }
  failures_.push_back({index, nth, status});
  firmware::SetServiceFailures(failures_.data(), static_cast<UINT32>(failures_.size()));
}

std::vector<std::string> FakeFirmware::CallLog() const {
  std::vector<std::string> log;
  for (const emu::ReportRecord& r : capture_->Records()) {
    if (r.kind == report::Kind::kCall) {
      log.push_back(emu::ServiceWord(r.As<report::Call>().service));
    }
  }
  return log;
}

std::size_t FakeFirmware::CallCount(std::string_view service) const {
  std::vector<std::string> log = CallLog();
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), service));
}

void FakeFirmware::ClearCallLog() { capture_->Clear(); }

}  // namespace qv::test
