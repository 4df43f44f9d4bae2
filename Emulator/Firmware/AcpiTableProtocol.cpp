// The ACPI Table protocol (UEFI 2.10, 21.2), which keeps a copy of each
// installed table, and the board's Config Database protocol.
#include <Firmware/Firmware.h>

#include <Firmware/GuestLayout.h>
#include <Firmware/Status.h>

#include <numeric>

namespace qv::emu {

// The table is taken only when its own Length field equals the size argument, so the later copy
// holds neither less nor more than the table claims.
uint64_t Firmware::InstallAcpiTable(ServiceCall& call) {
  uint64_t buffer = call.Arg(1);
  uint64_t size = call.Arg(2);
  uint64_t keyPtr = call.Arg(3);
  if (call.Arg(0) != acpiTableInterface_ || buffer == 0 || keyPtr == 0 ||
      size < sizeof(guest::AcpiDescriptionHeader)) {
    return kEfiInvalidParameter;
  }
  uint32_t length = memory_.Load<uint32_t>(buffer + offsetof(guest::AcpiDescriptionHeader, Length));
  if (length != size) {
    return kEfiInvalidParameter;
  }
  InstalledTable table;
  table.bytes = memory_.ReadBytes(buffer, size);
  // A valid table's bytes sum to zero modulo 256. For example, bytes that add up to 0x300 pass and
  // 0x301 does not. A bad sum is recorded with the table, and the install still succeeds.
  table.checksumOk = std::accumulate(table.bytes.begin(), table.bytes.end(), uint8_t{0},
                                     [](uint8_t sum, uint8_t b) { return static_cast<uint8_t>(sum + b); }) == 0;
  table.key = nextTableKey_++;
  table.caller = currentCaller_;
  // The key is written before the table is kept. If keyPtr is not RAM the write throws, and no
  // table is left behind that the guest has no key for.
  memory_.Store<uint64_t>(keyPtr, table.key);
  tables_.push_back(std::move(table));
  return kEfiSuccess;
}

uint64_t Firmware::UninstallAcpiTable(ServiceCall& call) {
  uint64_t key = call.Arg(1);
  if (call.Arg(0) != acpiTableInterface_) {
    return kEfiInvalidParameter;
  }
  auto removed = std::erase_if(tables_, [&](const InstalledTable& t) { return t.key == key; });
  return removed ? kEfiSuccess : kEfiNotFound;
}

// Get(This, Token, Value): the scenario's value for a token, else NOT_FOUND.
uint64_t Firmware::ConfigDatabaseGet(ServiceCall& call) {
  // Only the low 32 bits of the argument count: 0x100000005 looks up token 5.
  auto token = static_cast<uint32_t>(call.Arg(1));
  uint64_t out = call.Arg(2);
  if (call.Arg(0) != configDatabaseInterface_ || out == 0) {
    return kEfiInvalidParameter;
  }
  auto it = config_.configDatabase.find(token);
  if (it == config_.configDatabase.end()) {
    return kEfiNotFound;
  }
  memory_.Store<uint64_t>(out, it->second);
  return kEfiSuccess;
}

}  // namespace qv::emu
