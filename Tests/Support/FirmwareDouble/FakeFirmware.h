// The firmware of the driver's host tests: the firmware core itself
// (FirmwareCore/Core, built for the host), its own services behind a system
// table it built. What is here is test-only:
//   - set-up: volumes, protocols, configuration tables, variables, the TPL
//     and the revision, made through the core's own functions;
//   - scripting: FailCall makes the Nth call of a service return a status,
//     through the core's own failure injection (outputs left untouched);
//   - reading: the call log is the core's own report (its Call records,
//     decoded by the host's decoder); installed ACPI tables, pool buffers
//     and handles are the core's; the TPL changes and the Firmware Volume 2
//     calls, whose arguments the log does not carry, are seen by a spy in
//     front of the core's entry point, which then runs unchanged.
// No service is implemented here.
//
// What the core reports as a fault of the caller fails the test: a FreePool
// of no live buffer ("double free" or "foreign free"), a RaiseTPL below the
// current level or a RestoreTPL above it, and a call of a service the core
// does not provide ("unexpected call"). Buffers still live when the fake is
// destroyed fail the test as leaks unless AllowPoolLeaks() was called. New
// pool holds the core's fill pattern (0xAF), not zeros.
//
// Only one FakeFirmware may be live at a time: the core is one firmware.
// Constructing a second one aborts.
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

#include <ReportCapture.h>
#include <Scenario.h>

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

// One ReadFile or ReadSection call as the spy saw it.
struct VolumeCall {
  std::size_t volume;            // index in AddVolume order
  std::string service;           // "ReadFile" or "ReadSection"
  EFI_GUID name;                 // file name asked for
  EFI_SECTION_TYPE sectionType;  // ReadSection only
  UINTN instance;                // ReadSection only
  bool bufferPointerNull;        // ReadFile: Buffer itself was NULL
  EFI_STATUS status;             // what the core returned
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

// ---- The firmware -------------------------------------------------------

class FakeFirmware {
 public:
  // The core's tables with the 2.70 revision, TPL_APPLICATION as the current
  // level, an empty variable store, no configuration table and one handle:
  // the image handle, carrying a Loaded Image protocol.
  FakeFirmware();
  ~FakeFirmware();
  FakeFirmware(const FakeFirmware&) = delete;
  FakeFirmware& operator=(const FakeFirmware&) = delete;

  EFI_SYSTEM_TABLE* SystemTable() { return systemTable_; }
  EFI_BOOT_SERVICES* BootServices() { return systemTable_->BootServices; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return systemTable_->RuntimeServices; }
  EFI_HANDLE ImageHandle() const { return imageHandle_; }
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage() { return &loadedImage_; }

  // The system table's revision, its CRC32 made again.
  void SetRevision(UINT32 revision);

  // -- Task priority, the core's.
  void SetCurrentTpl(EFI_TPL tpl);
  EFI_TPL CurrentTpl() const;
  const std::vector<TplCall>& TplCalls() const { return tplCalls_; }

  // -- Pool, the core's ledger; each buffer a heap block of exactly its
  // size, so the sanitizers catch any access beyond it.
  std::size_t LivePoolBuffers() const;
  bool IsLivePoolBuffer(const void* buffer) const;
  void AllowPoolLeaks() { allowLeaks_ = true; }

  // -- Handle database, the core's. Installs on `handle`, or on a new
  // handle when it is nullptr; returns the handle. Installing a GUID twice
  // on one handle fails the test.
  EFI_HANDLE InstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  // The interface of `guid` on `handle`, or nullptr.
  void* FindProtocol(EFI_HANDLE handle, const EFI_GUID& guid) const;
  bool HandleExists(EFI_HANDLE handle) const;
  std::size_t HandleCount() const;

  // -- Configuration tables, through the core's InstallConfigurationTable
  // (replacing an entry of the same GUID). A null `table` leaves an entry
  // with a null pointer, which that service cannot make: it is written into
  // the core's array directly.
  void SetConfigurationTable(const EFI_GUID& guid, void* table);
  void ClearConfigurationTables();
  // Copies the list into 8-byte aligned storage owned by the fake and points
  // the HOB-list configuration table at it.
  void SetHobList(const HobListBuilder& hobs);
  void SetHobList(std::span<const std::uint8_t> bytes);

  // -- The core's variable store (GetVariable, SetVariable).
  void SetVariable(std::u16string name, const EFI_GUID& guid, UINT32 attributes, std::vector<std::uint8_t> data);

  // -- Firmware volumes: each built as a real volume and installed by the
  // core on a handle of its own with its Firmware Volume 2 protocol;
  // returns that handle.
  EFI_HANDLE AddVolume(const FakeVolume& volume);
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume(std::size_t index);
  const std::vector<VolumeCall>& VolumeCalls() const { return volumeCalls_; }
  // VolumeCalls() filtered to one volume.
  std::vector<VolumeCall> VolumeCallsOf(std::size_t volume) const;

  // -- The core's ACPI Table protocol on its own handle, and what it took,
  // in install order.
  EFI_HANDLE InstallAcpiTableProtocol();
  EFI_ACPI_TABLE_PROTOCOL* AcpiTableProtocol();
  const std::vector<InstalledTable>& InstalledTables();

  // -- The core's Config Database protocol on its own handle, answering
  // from the settings given before it is installed.
  void SetBoardSetting(UINT32 token, UINT64 value);
  EFI_HANDLE InstallConfigDatabase();

  // -- Failure injection, the core's: the `nth` call (counting from 1, since
  // the fake was built; ClearCallLog does not reset the count) of `service`
  // (a catalogue name) returns `status` and does nothing else.
  void FailCall(std::string_view service, unsigned nth, EFI_STATUS status);

  // -- Call log: the services the core reported called, in call order.
  std::vector<std::string> CallLog() const;
  std::size_t CallCount(std::string_view service) const;
  void ClearCallLog();

 private:
  struct Spies;
  friend struct Spies;

  // Runs the core's set-up functions with the report paused, so that the
  // log holds only the code under test's calls.
  template <typename F>
  auto Quietly(F f) {
    capture_->Pause(true);
    auto result = f();
    capture_->Pause(false);
    return result;
  }
  void Observe(const qv::emu::ReportRecord& record);
  EFI_HANDLE LastHandleWith(const EFI_GUID& guid) const;

  std::unique_ptr<ReportCapture> capture_;
  EFI_SYSTEM_TABLE* systemTable_ = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL loadedImage_{};
  EFI_HANDLE imageHandle_ = nullptr;
  bool allowLeaks_ = false;
  bool configDatabaseInstalled_ = false;
  std::vector<firmware::ConfigEntry> boardSettings_;
  std::vector<firmware::FailureSpec> failures_;
  std::vector<std::vector<std::uint8_t>> volumeBytes_;  // the core reads them in place
  std::vector<EFI_FIRMWARE_VOLUME2_PROTOCOL*> volumes_;
  std::vector<VolumeCall> volumeCalls_;
  std::vector<TplCall> tplCalls_;
  std::vector<InstalledTable> installedTables_;
  std::vector<std::uint64_t> hobStorage_;
  EFI_CONFIGURATION_TABLE placeholder_{};
};

}  // namespace qv::test
