// Stubs for every table member the fake does not model: each one fails the
// test with the member's name. The stubs are called through the member's
// own pointer type, so each has a generic shape and is only ever reached by
// code that should not have called it.
#include "FakeFirmwareInternal.h"

#include <Contract/ServiceCatalogue.h>

#include <array>
#include <cstring>
#include <utility>

namespace qv::test {
namespace {

// Each value is both a template argument of the stubs and an index into kTableNames, so the two
// lists must keep the same order.
enum TableId : std::size_t { kBoot, kRuntime, kVolume, kAcpi };

constexpr const char* kTableNames[] = {"BootServices", "RuntimeServices", "FirmwareVolume2", "AcpiTable"};

// The position in this list is the stub's index: FillUnexpected picks kVolumeStubs[0] to [5] by
// number, so a reordering here must be repeated there.
constexpr const char* kVolumeMembers[] = {
    "GetVolumeAttributes", "SetVolumeAttributes", "WriteFile", "GetNextFile", "GetInfo", "SetInfo"};
constexpr const char* kAcpiMembers[] = {"UninstallAcpiTable"};

constexpr std::size_t kBootSlots = (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
constexpr std::size_t kRuntimeSlots = (sizeof(EFI_RUNTIME_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
static_assert(contract::kBootServiceSlots == kBootSlots);
static_assert(contract::kRuntimeServiceSlots == kRuntimeSlots);

// Boot and runtime members are named by the firmware's catalogue.
constexpr const char* CatalogueName(contract::ServiceTable table, std::size_t member) {
  const char* name = contract::MemberName(table, static_cast<uint32_t>(member));
  return name != nullptr ? name : "Reserved";
}

constexpr const char* MemberName(std::size_t table, std::size_t member) {
  switch (table) {
    case kBoot: return CatalogueName(contract::ServiceTable::kBoot, member);
    case kRuntime: return CatalogueName(contract::ServiceTable::kRuntime, member);
    case kVolume: return kVolumeMembers[member];
    default: return kAcpiMembers[member];
  }
}

// A plain function pointer carries no state, so the table and member are template arguments: each
// slot gets a function of its own that knows its name. The parameters are ignored and exist just
// to give the stub a callable shape.
template <std::size_t Table, std::size_t Member>
UINTN EFIAPI Unexpected(UINTN, UINTN, UINTN, UINTN) {
  // Reporting does not stop the caller, so it also gets an error status to act on.
  Services::ReportUnexpected(kTableNames[Table], MemberName(Table, Member));
  return EFI_UNSUPPORTED;
}

using GenericStub = void (*)();

// Expands the index sequence into one stub address per member, so element i of the array reports
// member i.
template <std::size_t Table, std::size_t... Members>
constexpr std::array<GenericStub, sizeof...(Members)> StubsFor(std::index_sequence<Members...>) {
  return {reinterpret_cast<GenericStub>(&Unexpected<Table, Members>)...};
}

// These are const, not constexpr, because reinterpret_cast is not allowed in a constant
// expression.
const auto kBootStubs = StubsFor<kBoot>(std::make_index_sequence<kBootSlots>());
const auto kRuntimeStubs = StubsFor<kRuntime>(std::make_index_sequence<kRuntimeSlots>());
const auto kVolumeStubs = StubsFor<kVolume>(std::make_index_sequence<std::size(kVolumeMembers)>());
const auto kAcpiStubs = StubsFor<kAcpi>(std::make_index_sequence<std::size(kAcpiMembers)>());

// Writes one stub into each pointer slot after a table header.
template <typename ServiceTable, std::size_t N>
void FillSlots(ServiceTable& table, const std::array<GenericStub, N>& stubs) {
  // Slot i lies at the header size plus i pointers: with a 24-byte header and 8-byte pointers,
  // slot 2 is at byte 40. The header itself is left alone. Every slot is overwritten, so modelled
  // services have to be assigned after this call, or the stubs would replace them.
  auto* slots = reinterpret_cast<unsigned char*>(&table) + sizeof(EFI_TABLE_HEADER);
  for (std::size_t i = 0; i < N; ++i) {
    // Copying bytes avoids writing a GenericStub through members that have other pointer types.
    std::memcpy(slots + i * sizeof(GenericStub), &stubs[i], sizeof(GenericStub));
  }
}

template <typename Member>
Member As(GenericStub stub) {
  return reinterpret_cast<Member>(stub);
}

}  // namespace

// The stubs have no object to work on, so the report goes to whichever fake LiveFirmware()
// returns.
void Services::ReportUnexpected(const char* table, const char* member) {
  LiveFirmware().ReportUnexpected(table, member);
}

void Services::FillUnexpected(EFI_BOOT_SERVICES& bs) { FillSlots(bs, kBootStubs); }

void Services::FillUnexpected(EFI_RUNTIME_SERVICES& rt) { FillSlots(rt, kRuntimeStubs); }

// Filled by name rather than by slot, because this protocol also holds data members, KeySize and
// ParentHandle, that must not receive function addresses.
void Services::FillUnexpected(EFI_FIRMWARE_VOLUME2_PROTOCOL& fv) {
  fv.GetVolumeAttributes = As<EFI_FV_GET_ATTRIBUTES>(kVolumeStubs[0]);
  fv.SetVolumeAttributes = As<EFI_FV_SET_ATTRIBUTES>(kVolumeStubs[1]);
  fv.WriteFile = As<EFI_FV_WRITE_FILE>(kVolumeStubs[2]);
  fv.GetNextFile = As<EFI_FV_GET_NEXT_FILE>(kVolumeStubs[3]);
  fv.GetInfo = As<EFI_FV_GET_INFO>(kVolumeStubs[4]);
  fv.SetInfo = As<EFI_FV_SET_INFO>(kVolumeStubs[5]);
  // The two modelled reads have no stub and are null on return. They must be assigned before
  // anything calls through them.
  fv.ReadFile = nullptr;
  fv.ReadSection = nullptr;
  fv.KeySize = 0;
  fv.ParentHandle = nullptr;
}

void Services::FillUnexpected(EFI_ACPI_TABLE_PROTOCOL& acpi) {
  // Index 0 is the sole entry of kAcpiMembers. InstallAcpiTable is modelled, so it is left null
  // here for later assignment.
  acpi.UninstallAcpiTable = As<EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE>(kAcpiStubs[0]);
  acpi.InstallAcpiTable = nullptr;
}

}  // namespace qv::test
