// The DXE firmware the image runs on: system table, boot and runtime
// services, the handle database, pool, HOB list, variables, and the
// protocols the board's other drivers would have installed (Firmware
// Volume 2 per volume, ACPI Table, Config Database). Each service is a stub
// in the trap page; the processor calls Dispatch when the guest reaches one.
#pragma once

#include <Cpu/Cpu.h>
#include <Cpu/GuestMemory.h>
#include <Firmware/FirmwareConfig.h>
#include <Firmware/GuestArena.h>
#include <Firmware/HandleDatabase.h>
#include <Firmware/Pool.h>
#include <Firmware/Volumes.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qv::emu {

// Where the firmware keeps things in guest memory.
struct FirmwareLayout {
  uint64_t trapBase = 0x1000;     // one RET per service stub
  uint64_t trapSize = 0x1000;
  uint64_t dataBase = 0x10000;    // tables, protocol interfaces, handles, HOBs
  uint64_t dataSize = 0xF0000;
  uint64_t poolBase = 0x01000000;
  uint64_t poolSize = 0x01000000;
  // Where the image's entry returns to; outside the service stubs.
  uint64_t ReturnStub() const { return trapBase + trapSize - 8; }
};

inline constexpr uint64_t kServiceStubSize = 8;

struct InstalledTable {
  uint64_t key = 0;
  std::vector<uint8_t> bytes;  // the copy the protocol made
  bool checksumOk = false;     // all bytes sum to 0 modulo 256
  uint64_t caller = 0;

  std::string Signature() const;
  std::string OemId() const;
  std::string OemTableId() const;
  uint32_t Length() const;
  uint8_t Checksum() const;
};

struct ServiceCallRecord {
  std::string service;
  uint64_t caller = 0;
  uint64_t status = 0;  // RAX as returned (meaningless for VOID services)
  bool injected = false;
  uint64_t picoseconds = 0;  // emulated time of the call (stamped by the machine)
};

// Something the firmware objected to without failing the run: a FreePool
// of a pointer it never handed out, a TPL raised downwards.
struct FirmwareNote {
  std::string text;
  uint64_t caller = 0;
};

class Firmware {
 public:
  // Throws InputError for a configuration it cannot build (a bad volume, a
  // failure for a service that does not exist or returns no status).
  Firmware(GuestMemory& memory, const FirmwareConfig& config, FirmwareLayout layout = {});

  // Creates the image handle with its Loaded Image protocol.
  uint64_t AddImage(uint64_t imageBase, uint64_t imageSize);

  uint64_t SystemTable() const { return systemTable_; }
  uint64_t ImageHandle() const { return imageHandle_; }
  const FirmwareLayout& Layout() const { return layout_; }
  bool IsStub(uint64_t address) const;
  // Runs the service whose stub is at `address`. Throws GuestStopError for
  // a service the model does not provide or a bad guest pointer.
  void Dispatch(uint64_t address, ServiceCall& call);

  // Names of every service a failure can be injected into.
  std::vector<std::string> FailableServices() const;

  const std::vector<InstalledTable>& Tables() const { return tables_; }
  std::vector<ProtocolEntry> ImageHandleProtocols() const { return handles_.Protocols(imageHandle_); }
  std::vector<PoolBlock> PoolLeaks() const { return pool_.Live(); }
  const std::vector<ServiceCallRecord>& Calls() const { return calls_; }
  const std::vector<FirmwareNote>& Notes() const { return notes_; }
  uint64_t CurrentTpl() const { return tpl_; }
  const HandleDatabase& Handles() const { return handles_; }
  const Pool& PoolMemory() const { return pool_; }

 private:
  using Handler = uint64_t (Firmware::*)(ServiceCall&);
  struct Service {
    std::string name;
    Handler handler = nullptr;  // nullptr: not provided by the model
    bool returnsStatus = true;
    uint64_t calls = 0;
  };

  uint64_t AddService(std::string name, Handler handler, bool returnsStatus = true);
  void BuildBootServices();
  void BuildRuntimeServices();
  void BuildSystemTable();
  uint64_t BuildHobList();
  void BuildProtocols();
  void Note(std::string text);

  Guid ReadGuid(uint64_t address);
  uint64_t AllocateFor(uint64_t size);  // pool buffer owned by the guest, for the running service

  // Boot services.
  uint64_t RaiseTpl(ServiceCall&);
  uint64_t RestoreTpl(ServiceCall&);
  uint64_t AllocatePool(ServiceCall&);
  uint64_t FreePool(ServiceCall&);
  uint64_t InstallProtocolInterface(ServiceCall&);
  uint64_t UninstallProtocolInterface(ServiceCall&);
  uint64_t HandleProtocol(ServiceCall&);
  uint64_t LocateHandle(ServiceCall&);
  uint64_t LocateHandleBuffer(ServiceCall&);
  uint64_t LocateProtocol(ServiceCall&);
  uint64_t InstallMultipleProtocolInterfaces(ServiceCall&);
  uint64_t UninstallMultipleProtocolInterfaces(ServiceCall&);
  uint64_t CalculateCrc32(ServiceCall&);
  uint64_t CopyMem(ServiceCall&);
  uint64_t SetMem(ServiceCall&);
  std::vector<ProtocolEntry> ReadProtocolPairs(ServiceCall& call, unsigned firstArg);
  // Nothing for a search type the model does not serve.
  std::optional<std::vector<uint64_t>> Locate(uint64_t searchType, uint64_t protocol);
  void StoreHandles(uint64_t buffer, const std::vector<uint64_t>& handles);

  // Runtime services.
  uint64_t GetVariable(ServiceCall&);
  uint64_t SetVariable(ServiceCall&);
  std::u16string ReadName(uint64_t address);

  // Firmware Volume 2.
  uint64_t FvReadFile(ServiceCall&);
  uint64_t FvReadSection(ServiceCall&);
  uint64_t FvGetVolumeAttributes(ServiceCall&);
  const Volume* VolumeFor(uint64_t interface) const;
  uint64_t FvDeliver(uint64_t bufferPtr, uint64_t sizePtr, std::span<const uint8_t> bytes, uint64_t& copied);

  // ACPI Table and Config Database.
  uint64_t InstallAcpiTable(ServiceCall&);
  uint64_t UninstallAcpiTable(ServiceCall&);
  uint64_t ConfigDatabaseGet(ServiceCall&);

  GuestMemory& memory_;
  FirmwareConfig config_;
  FirmwareLayout layout_;
  GuestArena arena_;
  Pool pool_;
  HandleDatabase handles_;
  std::vector<Service> services_;
  std::map<std::string, uint64_t> stubByName_;
  std::vector<Volume> volumes_;
  std::map<uint64_t, size_t> volumeByInterface_;

  uint64_t systemTable_ = 0;
  uint64_t bootServices_ = 0;
  uint64_t runtimeServices_ = 0;
  uint64_t imageHandle_ = 0;
  uint64_t acpiTableInterface_ = 0;
  uint64_t configDatabaseInterface_ = 0;
  uint64_t tpl_ = 4;

  std::string current_;         // the service running now
  uint64_t currentCaller_ = 0;
  std::vector<InstalledTable> tables_;
  uint64_t nextTableKey_ = 1;
  std::vector<ServiceCallRecord> calls_;
  std::vector<FirmwareNote> notes_;
  std::map<std::pair<std::u16string, Guid>, VariableConfig> variables_;
};

// CRC-32 as UEFI table headers and CalculateCrc32 use (UEFI 2.10, 4.2.1).
uint32_t Crc32(const uint8_t* data, size_t size);

}  // namespace qv::emu
