// The firmware double's state: tables, handle database, pool, configuration
// tables, variables, failure injection and the call log.
#include "FakeFirmwareInternal.h"

#include <Contract/ServiceCatalogue.h>
#include <FirmwareCore/Core/Firmware.h>
#include <FirmwareCore/Core/Handles.h>
#include <FirmwareCore/Core/Pool.h>
#include <Volume/VolumeBuilder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv::test {

FakeFirmware* FakeFirmware::live_ = nullptr;

namespace {

// Exactly `size` bytes a buffer, so an access beyond it is a sanitizer report.
void* HeapAllocate(std::uint64_t size) {
  void* buffer = std::malloc(size == 0 ? 1 : size);
  if (buffer == nullptr) {
    std::fprintf(stderr, "FakeFirmware: host out of memory\n");
    std::abort();
  }
  return buffer;
}

const firmware::PoolBacking kHeapBacking{&HeapAllocate, &std::free};

}  // namespace

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

std::string GuidText(const EFI_GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

EFI_GUID GuidFromText(std::string_view text) {
  EFI_GUID guid{};
  unsigned data4[8];
  std::string copy(text);
  int fields =
      std::sscanf(copy.c_str(), "%8X-%4hX-%4hX-%2X%2X-%2X%2X%2X%2X%2X%2X", &guid.Data1, &guid.Data2, &guid.Data3,
                  &data4[0], &data4[1], &data4[2], &data4[3], &data4[4], &data4[5], &data4[6], &data4[7]);
  if (text.size() != 36 || fields != 11) {
    std::fprintf(stderr, "GuidFromText: malformed GUID \"%s\"\n", copy.c_str());
    std::abort();
  }
  for (int i = 0; i < 8; ++i) {
    guid.Data4[i] = static_cast<UINT8>(data4[i]);
  }
  return guid;
}

FakeFirmware& LiveFirmware() {
  FakeFirmware* live = FakeFirmware::Live();
  if (live == nullptr) {
    std::fprintf(stderr, "FakeFirmware: a firmware service was called with no FakeFirmware live\n");
    std::abort();
  }
  return *live;
}

FakeFirmware* FakeFirmware::Live() { return live_; }

FakeFirmware::FakeFirmware() {
  if (live_ != nullptr) {
    std::fprintf(stderr, "FakeFirmware: only one instance may be live at a time\n");
    std::abort();
  }
  live_ = this;
  firmware::ResetFirmware(&kHeapBacking);

  Services::FillUnexpected(bootServices_);
  bootServices_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  bootServices_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  bootServices_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  bootServices_.RaiseTPL = &Services::RaiseTpl;
  bootServices_.RestoreTPL = &Services::RestoreTpl;
  bootServices_.AllocatePool = &Services::AllocatePool;
  bootServices_.FreePool = &Services::FreePool;
  bootServices_.HandleProtocol = &Services::HandleProtocol;
  bootServices_.LocateHandleBuffer = &Services::LocateHandleBuffer;
  bootServices_.LocateProtocol = &Services::LocateProtocol;
  bootServices_.InstallMultipleProtocolInterfaces = &Services::InstallMultipleProtocolInterfaces;
  bootServices_.UninstallMultipleProtocolInterfaces = &Services::UninstallMultipleProtocolInterfaces;

  Services::FillUnexpected(runtimeServices_);
  runtimeServices_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtimeServices_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  runtimeServices_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  runtimeServices_.GetVariable = &Services::GetVariable;

  systemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  systemTable_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  systemTable_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  systemTable_.BootServices = &bootServices_;
  systemTable_.RuntimeServices = &runtimeServices_;
  systemTable_.NumberOfTableEntries = 0;
  systemTable_.ConfigurationTable = nullptr;

  Services::FillUnexpected(acpiTable_);
  acpiTable_.InstallAcpiTable = &Services::InstallAcpiTable;
  configDatabase_.Revision = 1;
  configDatabase_.Get = &Services::ConfigDatabaseGet;

  loadedImage_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loadedImage_.SystemTable = &systemTable_;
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
  firmware::ResetFirmware();  // frees what is still live
  live_ = nullptr;
}

// ---- Pool ---------------------------------------------------------------

void* FakeFirmware::PoolAllocate(std::size_t size, const char* owner) {
  void* buffer = firmware::PoolAllocate(size, contract::ServiceIndex(owner), 0);
  if (buffer == nullptr) {
    std::fprintf(stderr, "FakeFirmware: the pool ledger is full\n");
    std::abort();
  }
  return buffer;
}

EFI_STATUS FakeFirmware::PoolFree(void* buffer) {
  if (firmware::PoolFree(buffer)) {
    return EFI_SUCCESS;
  }
  bool twice = false;
  for (std::uint32_t i = 0; i < firmware::PoolBlockCount(); ++i) {
    twice = twice || firmware::PoolBlockAt(i).address == reinterpret_cast<std::uint64_t>(buffer);
  }
  ADD_FAILURE() << "FakeFirmware: FreePool(" << buffer << ") is a "
                << (twice ? "double free" : "foreign free (not a pool buffer)");
  return EFI_INVALID_PARAMETER;
}

std::size_t FakeFirmware::LivePoolBuffers() const {
  std::size_t live = 0;
  for (std::uint32_t i = 0; i < firmware::PoolBlockCount(); ++i) {
    live += firmware::PoolBlockAt(i).live ? 1 : 0;
  }
  return live;
}

std::size_t FakeFirmware::PoolAllocations() const { return firmware::PoolUsage().allocations; }

bool FakeFirmware::IsLivePoolBuffer(const void* buffer) const { return firmware::IsLivePoolBuffer(buffer); }

// ---- Handle database ----------------------------------------------------

EFI_HANDLE FakeFirmware::InstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  if (handle != nullptr && !firmware::IsHandle(handle)) {
    ADD_FAILURE() << "FakeFirmware::InstallProtocol: unknown handle " << handle;
    return nullptr;
  }
  if (handle != nullptr && firmware::FindInterface(handle, guid) != nullptr) {
    ADD_FAILURE() << "FakeFirmware::InstallProtocol: " << GuidText(guid) << " is already on the handle";
    return handle;
  }
  firmware::ProtocolEntry entry{guid, interface};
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
  EFI_HANDLE handles[firmware::kMaxHandles];
  return firmware::HandlesWith(nullptr, handles, firmware::kMaxHandles);
}

// ---- Configuration tables and HOB list ----------------------------------

void FakeFirmware::SetConfigurationTable(const EFI_GUID& guid, void* table) {
  auto it = std::find_if(configurationTables_.begin(), configurationTables_.end(),
                         [&guid](const EFI_CONFIGURATION_TABLE& entry) { return SameGuid(entry.VendorGuid, guid); });
  if (it != configurationTables_.end()) {
    it->VendorTable = table;
  } else {
    configurationTables_.push_back({guid, table});
  }
  systemTable_.NumberOfTableEntries = configurationTables_.size();
  systemTable_.ConfigurationTable = configurationTables_.data();
}

void FakeFirmware::ClearConfigurationTables() {
  configurationTables_.clear();
  systemTable_.NumberOfTableEntries = 0;
  systemTable_.ConfigurationTable = nullptr;
}

void FakeFirmware::SetHobList(const HobListBuilder& hobs) { SetHobList(hobs.Bytes()); }

void FakeFirmware::SetHobList(std::span<const std::uint8_t> bytes) {
  hobStorage_.assign((bytes.size() + 7) / 8, 0);
  if (!bytes.empty()) {
    std::memcpy(hobStorage_.data(), bytes.data(), bytes.size());
  }
  SetConfigurationTable(gEfiHobListGuid, hobStorage_.data());
}

// ---- Variables ----------------------------------------------------------

void FakeFirmware::SetVariable(std::u16string name, const EFI_GUID& guid, UINT32 attributes,
                               std::vector<std::uint8_t> data) {
  RemoveVariable(name, guid);
  variables_.push_back({std::move(name), guid, attributes, std::move(data)});
}

void FakeFirmware::RemoveVariable(const std::u16string& name, const EFI_GUID& guid) {
  variables_.erase(std::remove_if(variables_.begin(), variables_.end(),
                                  [&](const Variable& v) { return v.name == name && SameGuid(v.guid, guid); }),
                   variables_.end());
}

// ---- Volumes, ACPI Table and Config Database ----------------------------

EFI_HANDLE FakeFirmware::AddVolume(const FakeVolume& volume) {
  auto record = std::make_unique<VolumeRecord>();
  Services::FillUnexpected(record->protocol);
  record->protocol.ReadFile = &Services::ReadFile;
  record->protocol.ReadSection = &Services::ReadSection;
  record->index = volumes_.size();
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
  record->bytes = qv::emu::volume::BuildVolume(recipe);
  auto opened = qv::formats::OpenVolume(qv::formats::MakeSpan(record->bytes.data(), record->bytes.size()));
  if (!opened) {
    ADD_FAILURE() << "FakeFirmware::AddVolume: the volume built does not open";
    return nullptr;
  }
  record->volume = opened.value;
  record->handle = InstallProtocol(nullptr, gEfiFirmwareVolume2ProtocolGuid, &record->protocol);
  volumes_.push_back(std::move(record));
  return volumes_.back()->handle;
}

EFI_FIRMWARE_VOLUME2_PROTOCOL* FakeFirmware::Volume(std::size_t index) {
  return index < volumes_.size() ? &volumes_[index]->protocol : nullptr;
}

std::vector<VolumeCall> FakeFirmware::VolumeCallsOf(std::size_t volume) const {
  std::vector<VolumeCall> calls;
  std::copy_if(volumeCalls_.begin(), volumeCalls_.end(), std::back_inserter(calls),
               [volume](const VolumeCall& call) { return call.volume == volume; });
  return calls;
}

EFI_HANDLE FakeFirmware::InstallAcpiTableProtocol() {
  return InstallProtocol(nullptr, gEfiAcpiTableProtocolGuid, &acpiTable_);
}

EFI_HANDLE FakeFirmware::InstallConfigDatabase() {
  return InstallProtocol(nullptr, gBoardConfigDatabaseProtocolGuid, &configDatabase_);
}

// ---- Failure injection and call log -------------------------------------

void FakeFirmware::FailCall(std::string_view service, unsigned nth, EFI_STATUS status) {
  if (nth == 0) {
    ADD_FAILURE() << "FakeFirmware::FailCall: calls count from 1";
    return;
  }
  injections_.push_back({std::string(service), nth, status});
}

void FakeFirmware::FailEveryCall(std::string_view service, EFI_STATUS status) {
  injections_.push_back({std::string(service), 0, status});
}

std::optional<EFI_STATUS> FakeFirmware::Enter(std::string_view service) {
  callLog_.emplace_back(service);
  auto count = callCounts_.find(service);
  if (count == callCounts_.end()) {
    count = callCounts_.emplace(std::string(service), 0).first;
  }
  unsigned nth = ++count->second;
  for (const Injection& injection : injections_) {
    if (injection.service == service && (injection.nth == 0 || injection.nth == nth)) {
      return injection.status;
    }
  }
  return std::nullopt;
}

std::size_t FakeFirmware::CallCount(std::string_view service) const {
  return static_cast<std::size_t>(std::count(callLog_.begin(), callLog_.end(), service));
}

void FakeFirmware::ClearCallLog() { callLog_.clear(); }

void FakeFirmware::ReportUnexpected(const char* table, const char* member) {
  callLog_.emplace_back(member);
  ADD_FAILURE() << "FakeFirmware: unexpected call of " << table << "." << member;
}

}  // namespace qv::test
