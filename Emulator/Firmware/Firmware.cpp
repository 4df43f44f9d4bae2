/*
 * Builds the UEFI tables and protocols that a guest sees and routes the guest's calls to the
 * handlers behind them. The constructor gives each service a stub address in a trap area and
 * writes those addresses into the tables and protocol structures in guest memory. When the guest
 * jumps to a stub, Dispatch turns the address back into a service index, runs the handler or an
 * injected failure, and records the call. The name and caller of the running service are shared
 * state that notes and pool allocations pick up, so they must be set before a handler runs.
 */
#include <Firmware/Firmware.h>

#include <Firmware/GuestLayout.h>
#include <Firmware/Status.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace qv::emu {

using namespace guest;

// The common reflected CRC-32 with polynomial 0xEDB88320, worked a byte at a time. The nine ASCII
// characters 123456789 give 0xCBF43926, a quick check after any change. An empty input gives 0.
uint32_t Crc32(const uint8_t* data, size_t size) {
  // The table is computed on the first call and reused. Entry i is the result of shifting byte i
  // through eight steps of the polynomial division.
  static const auto kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      table[i] = c;
    }
    return table;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

namespace {

// Header CRC over HeaderSize bytes with the CRC32 field zero (UEFI 2.10, 4.2.1).
void SealTable(GuestMemory& memory, uint64_t address, uint32_t headerSize) {
  auto bytes = memory.ReadBytes(address, headerSize);
  // The CRC field is zeroed in the host copy only; the guest's field goes straight to the final
  // value. The sum covers what is in guest memory now, so a table has to be sealed after its last
  // field is stored.
  std::memset(bytes.data() + offsetof(TableHeader, CRC32), 0, 4);
  memory.Store<uint32_t>(address + offsetof(TableHeader, CRC32), Crc32(bytes.data(), bytes.size()));
}

// Makes guest bytes fit to print: anything outside printable ASCII becomes a dot. The loop stops
// at the end of the data, so a table that is too short gives a shorter or empty string.
std::string Text(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  std::string text;
  for (size_t i = offset; i < offset + size && i < bytes.size(); ++i) {
    char c = static_cast<char>(bytes[i]);
    text += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return text;
}

}  // namespace

// The offsets here and below are those of the ACPI table header: signature at 0, length at 4,
// checksum at 9, OEM ID at 10 and OEM table ID at 16.
std::string InstalledTable::Signature() const { return Text(bytes, 0, 4); }
std::string InstalledTable::OemId() const { return Text(bytes, 10, 6); }
std::string InstalledTable::OemTableId() const { return Text(bytes, 16, 8); }
uint32_t InstalledTable::Length() const {
  uint32_t length = 0;
  // Copied with memcpy because the bytes carry no alignment promise for a 32-bit read. Tables
  // under 8 bytes report a length of 0.
  if (bytes.size() >= 8) {
    std::memcpy(&length, bytes.data() + 4, 4);
  }
  return length;
}
uint8_t InstalledTable::Checksum() const { return bytes.size() > 9 ? bytes[9] : 0; }

Firmware::Firmware(GuestMemory& memory, const FirmwareConfig& config, FirmwareLayout layout)
    : memory_(memory),
      config_(config),
      layout_(layout),
      arena_(memory, layout.dataBase, layout.dataSize),
      pool_(layout.poolBase, layout.poolSize),
      handles_([this] { return arena_.Allocate(16); }),
      tpl_(config.entryTpl) {
  // The level comes from the scenario, so a value out of range is reported as bad input before
  // anything is written to guest memory.
  if (config_.entryTpl > 31) {
    throw InputError("entry TPL " + std::to_string(config_.entryTpl) + " is above TPL_HIGH_LEVEL (31)");
  }
  for (const auto& v : config_.volumes) {
    volumes_.emplace_back(v);
  }
  for (const auto& v : config_.variables) {
    // Variables are keyed by name and vendor together. If the configuration repeats a pair, the
    // later entry replaces the earlier one.
    variables_[{v.name, v.vendor}] = v;
  }
  // Every stub is a RET, so a service returns to its caller once its handler
  // has set RAX.
  memory_.Fill(layout_.trapBase, layout_.trapSize, 0xC3);
  // The order matters: the system table stores the addresses of the boot and runtime tables, so
  // both must exist first.
  BuildBootServices();
  BuildRuntimeServices();
  BuildSystemTable();
  BuildProtocols();
  // Failure rules can be checked only now, since the list of valid names comes from the services
  // registered above. A misspelt name is thus refused at the start and does not sit unused through
  // the run.
  auto failable = FailableServices();
  for (const auto& f : config_.failures) {
    if (std::find(failable.begin(), failable.end(), f.service) == failable.end()) {
      throw InputError("fail.service: \"" + f.service + "\" is not a firmware service that returns a status");
    }
    // Dispatch increments the counter before comparing, so the first call is number 1 and a rule
    // for call 0 would never match.
    if (f.call == 0) {
      throw InputError("fail.call: calls are counted from 1");
    }
  }
}

// The stub address follows from the position in services_: the service at index 3 sits at trapBase
// + 3 * kServiceStubSize. Dispatch and IsStub rely on this, so services may be appended but not
// removed or reordered.
uint64_t Firmware::AddService(std::string name, Handler handler, bool returnsStatus) {
  uint64_t address = layout_.trapBase + kServiceStubSize * services_.size();
  // Stubs must end at or before the return stub, which has its own place in the trap area.
  if (address + kServiceStubSize > layout_.ReturnStub()) {
    throw std::runtime_error("firmware trap page exhausted");
  }
  // The name is used as a key before it is moved into the service record on the next line. A
  // repeated name would keep the later address.
  stubByName_[name] = address;
  services_.push_back(Service{std::move(name), handler, returnsStatus, 0});
  return address;
}

// Tests only that the address falls within the registered stubs. An address in the middle of a
// stub passes too, and Dispatch checks the alignment itself.
bool Firmware::IsStub(uint64_t address) const {
  return address >= layout_.trapBase && address < layout_.trapBase + kServiceStubSize * services_.size();
}

// Services without a handler are left out because Dispatch stops the run on them before it looks
// at the failure rules. Those that return no status have no way to report a failure.
std::vector<std::string> Firmware::FailableServices() const {
  std::vector<std::string> names;
  for (const auto& s : services_) {
    if (s.handler != nullptr && s.returnsStatus) {
      names.push_back(s.name);
    }
  }
  return names;
}

// The note carries the caller of the service being dispatched, so it is meant to be called from
// within a handler.
void Firmware::Note(std::string text) { notes_.push_back(FirmwareNote{std::move(text), currentCaller_}); }

Guid Firmware::ReadGuid(uint64_t address) { return memory_.Load<Guid>(address); }

uint64_t Firmware::AllocateFor(uint64_t size) { return pool_.Allocate(size, current_, currentCaller_); }

// Entry point for a guest call that has reached the trap area. It ends in one of three ways: a
// stop for a bad jump, a missing service or a bad pointer; an injected status; or the handler's
// result. The last two set the guest's result and add a call record.
void Firmware::Dispatch(uint64_t address, ServiceCall& call) {
  // For an address below the trap base this wraps to a huge number, so the index must not be used
  // until the check below has passed.
  uint64_t index = (address - layout_.trapBase) / kServiceStubSize;
  uint64_t caller = call.ReturnAddress();
  if (!IsStub(address) || (address - layout_.trapBase) % kServiceStubSize != 0) {
    throw GuestStopError(StopKind::Fault, "guest fault: jump into the firmware trap page at " + HexAddress(address) +
                                              " (return address " + HexAddress(caller) + ")");
  }
  Service& service = services_[index];
  if (service.handler == nullptr) {
    throw GuestStopError(StopKind::Fault, "guest fault: unknown service " + service.name + " called from " +
                                              HexAddress(caller) + " (the firmware model does not provide it)");
  }
  // Injected failures count as calls as well. A rule for call 2 fails the second call, and the
  // third reaches the handler again.
  ++service.calls;
  for (const auto& f : config_.failures) {
    if (f.service == service.name && f.call == service.calls) {
      // The handler is skipped altogether, so an injected failure changes no firmware state and
      // writes nothing through the guest's pointers.
      call.SetResult(f.status);
      calls_.push_back(ServiceCallRecord{service.name, caller, f.status, true});
      return;
    }
  }
  // Handlers reach these through Note, AllocateFor, the ACPI table record and the text of their
  // own faults.
  current_ = service.name;
  currentCaller_ = caller;
  uint64_t result = 0;
  try {
    result = (this->*service.handler)(call);
  } catch (const GuestMemoryError& e) {
    throw GuestStopError(StopKind::Fault, "guest fault: " + service.name + " called from " + HexAddress(caller) +
                                              " with a bad pointer: " + e.what());
  }
  call.SetResult(result);
  calls_.push_back(ServiceCallRecord{service.name, caller, result, false});
}

// Services not set below keep a null handler. They still get a stub, so a guest that calls one
// stops with the service's name in the message.
void Firmware::BuildBootServices() {
  std::array<Handler, static_cast<unsigned>(BootService::Count)> handlers{};
  std::array<bool, static_cast<unsigned>(BootService::Count)> returnsStatus{};
  returnsStatus.fill(true);
  auto set = [&](BootService s, Handler h) { handlers[static_cast<unsigned>(s)] = h; };
  set(BootService::RaiseTPL, &Firmware::RaiseTpl);
  set(BootService::RestoreTPL, &Firmware::RestoreTpl);
  set(BootService::AllocatePool, &Firmware::AllocatePool);
  set(BootService::FreePool, &Firmware::FreePool);
  set(BootService::InstallProtocolInterface, &Firmware::InstallProtocolInterface);
  set(BootService::UninstallProtocolInterface, &Firmware::UninstallProtocolInterface);
  set(BootService::HandleProtocol, &Firmware::HandleProtocol);
  set(BootService::LocateHandle, &Firmware::LocateHandle);
  set(BootService::LocateHandleBuffer, &Firmware::LocateHandleBuffer);
  set(BootService::LocateProtocol, &Firmware::LocateProtocol);
  set(BootService::InstallMultipleProtocolInterfaces, &Firmware::InstallMultipleProtocolInterfaces);
  set(BootService::UninstallMultipleProtocolInterfaces, &Firmware::UninstallMultipleProtocolInterfaces);
  set(BootService::CalculateCrc32, &Firmware::CalculateCrc32);
  set(BootService::CopyMem, &Firmware::CopyMem);
  set(BootService::SetMem, &Firmware::SetMem);
  // These four return a TPL or nothing, so their result is no status and failure rules may not
  // name them.
  for (BootService s : {BootService::RaiseTPL, BootService::RestoreTPL, BootService::CopyMem, BootService::SetMem}) {
    returnsStatus[static_cast<unsigned>(s)] = false;
  }

  bootServices_ = arena_.Allocate(kBootServicesSize, 8);
  memory_.Store(bootServices_, TableHeader{kBootServicesSignature, config_.systemTableRevision,
                                           static_cast<uint32_t>(kBootServicesSize), 0, 0});
  for (unsigned i = 0; i < handlers.size(); ++i) {
    // The reserved slot gets neither a stub nor a store, so a call through it is not a firmware
    // service.
    if (static_cast<BootService>(i) == BootService::Reserved) {
      continue;  // stays a null pointer
    }
    uint64_t stub = AddService(std::string(kBootServiceNames[i]), handlers[i], returnsStatus[i]);
    memory_.Store<uint64_t>(bootServices_ + Offset(static_cast<BootService>(i)), stub);
  }
  // Sealing comes last because the CRC covers the service pointers stored by the loop.
  SealTable(memory_, bootServices_, static_cast<uint32_t>(kBootServicesSize));
}

// Laid out like the boot services table. Only the two variable services have handlers here; the
// other slots name themselves when called. ResetSystem is marked as returning no status.
void Firmware::BuildRuntimeServices() {
  runtimeServices_ = arena_.Allocate(kRuntimeServicesSize, 8);
  memory_.Store(runtimeServices_, TableHeader{kRuntimeServicesSignature, config_.systemTableRevision,
                                              static_cast<uint32_t>(kRuntimeServicesSize), 0, 0});
  for (unsigned i = 0; i < kRuntimeServiceNames.size(); ++i) {
    Handler handler = nullptr;
    auto s = static_cast<RuntimeService>(i);
    if (s == RuntimeService::GetVariable) {
      handler = &Firmware::GetVariable;
    } else if (s == RuntimeService::SetVariable) {
      handler = &Firmware::SetVariable;
    }
    uint64_t stub = AddService(std::string(kRuntimeServiceNames[i]), handler, s != RuntimeService::ResetSystem);
    memory_.Store<uint64_t>(runtimeServices_ + Offset(s), stub);
  }
  SealTable(memory_, runtimeServices_, static_cast<uint32_t>(kRuntimeServicesSize));
}

// Assembles the whole list in host memory, then copies it to the guest in one write: the handoff
// block first, the configured GUID HOBs, the print level HOBs and the end marker. The final
// address is known only after the size is, which is why the end pointer is patched in late.
uint64_t Firmware::BuildHobList() {
  // Rounds up to a multiple of 8, so 29 becomes 32 and 32 stays 32.
  auto align8 = [](uint64_t n) { return (n + 7) & ~uint64_t{7}; };
  std::vector<uint8_t> list;
  auto append = [&](const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    list.insert(list.end(), p, p + size);
  };
  auto guidHob = [&](const Guid& name, const std::vector<uint8_t>& data) {
    // HobLength is 16 bits wide and includes header and padding. With the 24-byte header of a GUID
    // HOB, 5 data bytes make 29, rounded to 32, and 3 zero bytes are added at the end. The largest
    // length that fits is 0xFFF8.
    uint64_t length = align8(sizeof(GuidHob) + data.size());
    if (length > 0xFFFF) {
      throw InputError("a GUID HOB of " + std::to_string(data.size()) + " data bytes does not fit HobLength");
    }
    GuidHob hob{{kHobTypeGuidExtension, static_cast<uint16_t>(length), 0}, name};
    append(&hob, sizeof hob);
    append(data.data(), data.size());
    list.resize(list.size() + (length - sizeof(GuidHob) - data.size()), 0);
  };

  HandoffInfoTableHob phit{};
  phit.Header = {kHobTypeHandoff, sizeof(HandoffInfoTableHob), 0};
  phit.Version = 0x0009;
  phit.BootMode = 0;  // BOOT_WITH_FULL_CONFIGURATION
  // The memory range given to the guest is the pool, and all of it is described as free.
  phit.EfiMemoryTop = layout_.poolBase + layout_.poolSize;
  phit.EfiMemoryBottom = layout_.poolBase;
  phit.EfiFreeMemoryTop = layout_.poolBase + layout_.poolSize;
  phit.EfiFreeMemoryBottom = layout_.poolBase;
  append(&phit, sizeof phit);
  for (const auto& h : config_.otherGuidHobs) {
    guidHob(h.name, h.data);
  }
  std::vector<uint8_t> level(8);
  std::memcpy(level.data(), &config_.printLevelHobValue, 8);
  // A count of 0 leaves the HOB out, and a count above 1 repeats the same HOB.
  for (unsigned i = 0; i < config_.printLevelHobCount; ++i) {
    guidHob(guids::kGenericVariable, level);
  }
  HobHeader end{kHobTypeEndOfList, sizeof(HobHeader), 0};
  append(&end, sizeof end);

  uint64_t address = arena_.Allocate(list.size(), 8);
  // The end marker was appended last, so it starts one header before the end of the list. The
  // patch works on the host copy and relies on the handoff block being at offset 0.
  uint64_t endOfList = address + list.size() - sizeof(HobHeader);
  std::memcpy(list.data() + offsetof(HandoffInfoTableHob, EfiEndOfHobList), &endOfList, 8);
  memory_.Write(address, list);
  return address;
}

void Firmware::BuildSystemTable() {
  std::u16string vendor = u"Quorvalin board emulator";
  uint64_t vendorAddress = arena_.Allocate((vendor.size() + 1) * 2, 8);
  memory_.Write(vendorAddress, {reinterpret_cast<const uint8_t*>(vendor.data()), vendor.size() * 2});

  std::vector<ConfigurationTable> entries;
  // The guest gets at most one configuration table here, either the HOB list or the ACPI 2.0
  // entry. With configuration tables off, both the count and the array pointer in the system table
  // are 0.
  if (config_.configurationTables) {
    if (config_.hobList) {
      entries.push_back({guids::kHobList, BuildHobList()});
    } else {
      entries.push_back({guids::kAcpi20Table, arena_.Allocate(36, 16)});
    }
  }
  uint64_t tableArray = 0;
  if (!entries.empty()) {
    tableArray = arena_.Allocate(sizeof(ConfigurationTable) * entries.size(), 8);
    memory_.Write(tableArray, {reinterpret_cast<const uint8_t*>(entries.data()), sizeof(ConfigurationTable) * entries.size()});
  }

  guest::SystemTable st{};
  st.Hdr = {kSystemTableSignature, config_.systemTableRevision, sizeof(guest::SystemTable), 0, 0};
  st.FirmwareVendor = vendorAddress;
  st.FirmwareRevision = 0x00010000;
  st.RuntimeServices = runtimeServices_;
  st.BootServices = bootServices_;
  st.NumberOfTableEntries = entries.size();
  st.ConfigurationTable = tableArray;
  // The structure is placed with a zero CRC and then sealed where it lies in guest memory.
  systemTable_ = arena_.Place(st, 8);
  SealTable(memory_, systemTable_, sizeof(guest::SystemTable));
}

// All services are registered whether or not the configuration exposes their protocol. Stub
// addresses and the names that failure rules may use therefore do not depend on those switches.
void Firmware::BuildProtocols() {
  uint64_t readFile = AddService("ReadFile", &Firmware::FvReadFile);
  uint64_t readSection = AddService("ReadSection", &Firmware::FvReadSection);
  uint64_t getAttributes = AddService("GetVolumeAttributes", &Firmware::FvGetVolumeAttributes);
  uint64_t setAttributes = AddService("SetVolumeAttributes", nullptr);
  uint64_t writeFile = AddService("WriteFile", nullptr);
  uint64_t getNextFile = AddService("GetNextFile", nullptr);
  uint64_t getInfo = AddService("GetInfo", nullptr);
  uint64_t setInfo = AddService("SetInfo", nullptr);
  // The volumes share one set of stubs, so a handler must tell them apart by the interface
  // address. The map gives the volume index for that address.
  for (size_t i = 0; i < volumes_.size(); ++i) {
    FirmwareVolume2 fv{getAttributes, setAttributes, readFile, readSection, writeFile, getNextFile, 0, 0, 0,
                       getInfo, setInfo};
    fv.KeySize = 16;
    uint64_t interface = arena_.Place(fv, 8);
    volumeByInterface_[interface] = i;
    // Zero asks Install for a new handle, so each volume's protocol is on a handle of its own.
    uint64_t handle = 0;
    handles_.Install(handle, {{guids::kFirmwareVolume2Protocol, interface}});
  }

  uint64_t install = AddService("InstallAcpiTable", &Firmware::InstallAcpiTable);
  uint64_t uninstall = AddService("UninstallAcpiTable", &Firmware::UninstallAcpiTable);
  if (config_.acpiTableProtocol) {
    acpiTableInterface_ = arena_.Place(AcpiTableProtocol{install, uninstall}, 8);
    uint64_t handle = 0;
    handles_.Install(handle, {{guids::kAcpiTableProtocol, acpiTableInterface_}});
  }
  uint64_t get = AddService("ConfigDatabaseGet", &Firmware::ConfigDatabaseGet);
  if (config_.configDatabaseProtocol) {
    configDatabaseInterface_ = arena_.Place(ConfigDatabaseProtocol{1, get}, 8);
    uint64_t handle = 0;
    handles_.Install(handle, {{guids::kConfigDatabaseProtocol, configDatabaseInterface_}});
  }
}

// Publishes a loaded image protocol for an image on a fresh handle and returns that handle. It
// needs the system table address, so it belongs after construction. With several images,
// imageHandle_ holds the one added last.
uint64_t Firmware::AddImage(uint64_t imageBase, uint64_t imageSize) {
  LoadedImage li{};
  li.Revision = kLoadedImageRevision;
  li.SystemTable = systemTable_;
  li.ImageBase = imageBase;
  li.ImageSize = imageSize;
  li.ImageCodeType = kEfiBootServicesCode;
  li.ImageDataType = kEfiBootServicesData;
  uint64_t interface = arena_.Place(li, 8);
  imageHandle_ = 0;
  handles_.Install(imageHandle_, {{guids::kLoadedImageProtocol, interface}});
  return imageHandle_;
}

}  // namespace qv::emu
