// A fake DXE firmware for host tests of driver code.
//
// One FakeFirmware owns a complete EFI_SYSTEM_TABLE with its boot-services
// and runtime-services tables, a handle database, a pool, a variable store,
// configuration tables, firmware volumes (each a Firmware Volume 2 protocol
// built from an in-memory description), an ACPI Table protocol that records
// what is installed and a Config Database protocol. Hand SystemTable() and
// ImageHandle() to the code under test as the firmware would.
//
// Services the driver uses are real EFIAPI functions:
//   boot services   RaiseTPL, RestoreTPL, AllocatePool, FreePool,
//                   HandleProtocol, LocateHandleBuffer (AllHandles, ByProtocol),
//                   LocateProtocol, InstallMultipleProtocolInterfaces,
//                   UninstallMultipleProtocolInterfaces
//   runtime         GetVariable
//   FV2             ReadFile, ReadSection
//   ACPI Table      InstallAcpiTable
//   Config Database Get (logged as "ConfigDatabaseGet")
// Every other member of these tables points to a stub that fails the current
// test with the member's name and returns EFI_UNSUPPORTED.
//
// Every call of a service above is appended to CallLog() under the name in
// that list, before anything else happens, so order assertions see failed
// calls too. FailCall() makes the Nth call of a named service return a chosen
// status without doing anything else (outputs are left untouched).
//
// Where the fake models firmware semantics it is the firmware core itself
// (FirmwareCore/Core, built for the host): the handle database, the pool
// ledger and the volume reads. The fake adds the scripting and recording.
//
// The pool: every buffer handed out (by AllocatePool, LocateHandleBuffer or
// ReadSection) is recorded in the core's ledger and backed by a separate heap
// block of exactly the requested size, so the sanitizers catch any access
// beyond it. FreePool of a pointer that is not a live buffer fails the test
// ("double free" or "foreign free") and returns EFI_INVALID_PARAMETER.
// Buffers still live when the fake is destroyed fail the test as leaks
// unless AllowPoolLeaks() was called.
//
// Only one FakeFirmware may be live at a time: the EFIAPI callbacks find it
// through a static pointer. Constructing a second one aborts.
#pragma once

#include <Guid/HobList.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>
#include <Pi/PiHob.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/ConfigDatabase.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// ---- Small helpers ------------------------------------------------------

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b);
// Registry form, e.g. "0A6A8929-E21C-4293-883B-425EB8013A2D".
std::string GuidText(const EFI_GUID& guid);
// Parses the registry form; aborts on malformed text (a broken test).
EFI_GUID GuidFromText(std::string_view text);

// ---- HOB list -----------------------------------------------------------

// Builds the bytes of a PI HOB list (PI 1.8 Vol. 3, 5.2). Nothing is padded
// or checked: a test can build malformed lists on purpose.
class HobListBuilder {
 public:
  // GUID-extension HOB with 8 data bytes (HobLength 32).
  HobListBuilder& Guid(const EFI_GUID& name, std::uint64_t data);
  // GUID-extension HOB with any data; HobLength = 24 + data.size(), not rounded.
  HobListBuilder& Guid(const EFI_GUID& name, std::span<const std::uint8_t> data);
  // Any other HOB: a header of this type and length followed by zero bytes
  // up to the length (a length below 8 writes just the header).
  HobListBuilder& Other(std::uint16_t type, std::uint16_t length);
  // End-of-list HOB (type 0xFFFF, length 8).
  HobListBuilder& End();
  // Bytes appended as they are.
  HobListBuilder& Raw(std::span<const std::uint8_t> bytes);

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  void Header(std::uint16_t type, std::uint16_t length);
  std::vector<std::uint8_t> bytes_;
};

// ---- Firmware volumes ---------------------------------------------------

struct FakeSection {
  EFI_SECTION_TYPE type = EFI_SECTION_RAW;
  std::vector<std::uint8_t> bytes;  // the contents, without the section header
};

// Written into a real firmware volume, which the core's Firmware Volume 2
// reads as the firmware does.
struct FakeFile {
  EFI_GUID name{};
  EFI_FV_FILETYPE type = EFI_FV_FILETYPE_FREEFORM;
  std::vector<FakeSection> sections;
};

struct FakeVolume {
  std::vector<FakeFile> files;
};

// One ReadFile or ReadSection call as the volume saw it.
struct VolumeCall {
  std::size_t volume;            // index in AddVolume order
  std::string service;           // "ReadFile" or "ReadSection"
  EFI_GUID name;                 // file name asked for
  EFI_SECTION_TYPE sectionType;  // ReadSection only
  UINTN instance;                // ReadSection only
  bool bufferPointerNull;        // ReadFile: Buffer itself was NULL
  EFI_STATUS status;             // what the call returned
};

// ---- ACPI tables --------------------------------------------------------

struct InstalledTable {
  std::vector<std::uint8_t> bytes;  // copy of AcpiTableBufferSize bytes
  UINTN size;
  UINTN key;
  bool checksumValid;  // the bytes sum to 0 modulo 256
};

// ---- TPL and variables --------------------------------------------------

struct TplCall {
  std::string service;  // "RaiseTPL" or "RestoreTPL"
  EFI_TPL argument;
  EFI_TPL previous;  // the level in force before the call
};

struct VariableRequest {
  std::u16string name;
  EFI_GUID guid;
  bool attributesNull;
  UINTN dataSize;  // *DataSize on entry
  EFI_STATUS status;
};

// ---- The firmware -------------------------------------------------------

class FakeFirmware {
 public:
  // Builds the tables with the 2.70 revision, TPL_APPLICATION as the current
  // level, an empty variable store, no configuration table and one handle:
  // the image handle, carrying a Loaded Image protocol.
  FakeFirmware();
  ~FakeFirmware();
  FakeFirmware(const FakeFirmware&) = delete;
  FakeFirmware& operator=(const FakeFirmware&) = delete;

  // The live instance, or nullptr.
  static FakeFirmware* Live();

  EFI_SYSTEM_TABLE* SystemTable() { return &systemTable_; }
  EFI_BOOT_SERVICES* BootServices() { return &bootServices_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &runtimeServices_; }
  EFI_HANDLE ImageHandle() const { return imageHandle_; }
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage() { return &loadedImage_; }

  void SetRevision(UINT32 revision) { systemTable_.Hdr.Revision = revision; }

  // -- Task priority. RaiseTPL below the current level, or RestoreTPL above
  // it, fails the test (UEFI 2.10, 7.1), and is then carried out anyway.
  void SetCurrentTpl(EFI_TPL tpl) { currentTpl_ = tpl; }
  EFI_TPL CurrentTpl() const { return currentTpl_; }
  const std::vector<TplCall>& TplCalls() const { return tplCalls_; }

  // -- Pool.
  std::size_t LivePoolBuffers() const;
  std::size_t PoolAllocations() const;
  bool IsLivePoolBuffer(const void* buffer) const;
  void AllowPoolLeaks() { allowLeaks_ = true; }

  // -- Handle database. Handles keep creation order, which is the order
  // LocateHandleBuffer and LocateProtocol search in; protocols on a handle
  // keep installation order. A handle whose last protocol is uninstalled
  // goes away, as in UEFI 2.10, 7.3.
  // Installs on `handle`, or on a new handle when it is nullptr; returns the
  // handle. Installing a GUID twice on one handle fails the test.
  EFI_HANDLE InstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  // The interface of `guid` on `handle`, or nullptr.
  void* FindProtocol(EFI_HANDLE handle, const EFI_GUID& guid) const;
  bool HandleExists(EFI_HANDLE handle) const;
  std::size_t HandleCount() const;

  // -- Configuration tables (UEFI 2.10, 4.6). Set replaces an entry with the
  // same GUID; the system table's count and pointer follow every change.
  void SetConfigurationTable(const EFI_GUID& guid, void* table);
  void ClearConfigurationTables();
  // Copies the list into 8-byte aligned storage owned by the fake and points
  // the HOB-list configuration table at it.
  void SetHobList(const HobListBuilder& hobs);
  void SetHobList(std::span<const std::uint8_t> bytes);
  const void* HobList() const { return hobStorage_.data(); }

  // -- Variable store for GetVariable (UEFI 2.10, 8.2).
  void SetVariable(std::u16string name, const EFI_GUID& guid, UINT32 attributes, std::vector<std::uint8_t> data);
  void RemoveVariable(const std::u16string& name, const EFI_GUID& guid);
  const std::vector<VariableRequest>& VariableRequests() const { return variableRequests_; }

  // -- Firmware volumes. Each volume gets its own handle with a Firmware
  // Volume 2 protocol; returns that handle.
  //
  // The volume is built as a real firmware volume and read by the core's
  // Firmware Volume 2 services.
  // ReadFile: EFI_NOT_FOUND when the volume has no such file. With a NULL
  // Buffer it reports size, type and attributes only; otherwise it returns
  // the file's data (each section with a 4-byte header, 4-byte aligned),
  // allocating from the pool when *Buffer is NULL.
  // ReadSection: the instance counts sections of the asked type only; when
  // *Buffer is NULL the contents go into a new pool buffer of exactly their
  // size; otherwise up to *BufferSize bytes are copied (a short buffer gives
  // EFI_WARN_BUFFER_TOO_SMALL). *BufferSize gets the contents' size and
  // *AuthenticationStatus 0. EFI_NOT_FOUND for a missing file or instance.
  EFI_HANDLE AddVolume(const FakeVolume& volume);
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume(std::size_t index);
  std::size_t VolumeCount() const { return volumes_.size(); }
  const std::vector<VolumeCall>& VolumeCalls() const { return volumeCalls_; }
  // VolumeCalls() filtered to one volume.
  std::vector<VolumeCall> VolumeCallsOf(std::size_t volume) const;

  // -- ACPI Table protocol (UEFI 2.10, 21.2) on its own handle. Each
  // successful InstallAcpiTable copies the table; keys count from 1.
  // A NULL buffer or key, or a size below 36 or different from the table's
  // Length, gives EFI_INVALID_PARAMETER and records nothing.
  EFI_HANDLE InstallAcpiTableProtocol();
  EFI_ACPI_TABLE_PROTOCOL* AcpiTableProtocol() { return &acpiTable_; }
  const std::vector<InstalledTable>& InstalledTables() const { return installedTables_; }

  // -- Config Database protocol on its own handle; Get answers from the
  // settings given here and EFI_NOT_FOUND otherwise.
  EFI_HANDLE InstallConfigDatabase();
  BOARD_CONFIG_DATABASE_PROTOCOL* ConfigDatabase() { return &configDatabase_; }
  void SetBoardSetting(UINT32 token, UINT64 value) { boardSettings_[token] = value; }

  // -- Failure injection: the `nth` call (counting from 1, since the fake
  // was built; ClearCallLog does not reset the count) of `service` returns
  // `status` and does nothing else. Names as in CallLog().
  void FailCall(std::string_view service, unsigned nth, EFI_STATUS status);
  // Every call of `service` from now on returns `status`.
  void FailEveryCall(std::string_view service, EFI_STATUS status);

  // -- Call log: service names in call order.
  const std::vector<std::string>& CallLog() const { return callLog_; }
  std::size_t CallCount(std::string_view service) const;
  void ClearCallLog();

 private:
  // The EFIAPI callbacks (FakeFirmware.cpp and its siblings).
  friend struct Services;

  struct VolumeRecord;
  // Logs the call and answers whether an injected failure applies.
  std::optional<EFI_STATUS> Enter(std::string_view service);
  void* PoolAllocate(std::size_t size, const char* owner);
  EFI_STATUS PoolFree(void* buffer);
  void ReportUnexpected(const char* table, const char* member);

  EFI_TPL currentTpl_ = TPL_APPLICATION;
  std::vector<TplCall> tplCalls_;
  std::vector<std::unique_ptr<VolumeRecord>> volumes_;
  std::vector<VolumeCall> volumeCalls_;
  std::vector<InstalledTable> installedTables_;
  UINTN nextTableKey_ = 1;
  std::map<UINT32, UINT64> boardSettings_;
  struct Variable {
    std::u16string name;
    EFI_GUID guid;
    UINT32 attributes;
    std::vector<std::uint8_t> data;
  };
  std::vector<Variable> variables_;
  std::vector<VariableRequest> variableRequests_;

  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  EFI_LOADED_IMAGE_PROTOCOL loadedImage_{};
  EFI_ACPI_TABLE_PROTOCOL acpiTable_{};
  BOARD_CONFIG_DATABASE_PROTOCOL configDatabase_{};
  EFI_HANDLE imageHandle_ = nullptr;

  bool allowLeaks_ = false;

  std::vector<EFI_CONFIGURATION_TABLE> configurationTables_;
  std::vector<std::uint64_t> hobStorage_;

  struct Injection {
    std::string service;
    unsigned nth;  // 0: every call
    EFI_STATUS status;
  };
  std::vector<Injection> injections_;
  std::map<std::string, unsigned, std::less<>> callCounts_;
  std::vector<std::string> callLog_;

  static FakeFirmware* live_;
};

}  // namespace qv::test
