// Boot services (UEFI 2.10, 7.1-7.5): TPL, pool, protocol handlers and the
// memory helpers.
#include <Firmware/Firmware.h>

#include <Firmware/Status.h>

namespace qv::emu {

namespace {

constexpr uint64_t kTplHighLevel = 31;
constexpr uint64_t kMaxMemoryType = 15;    // EfiMaxMemoryType
// Types from 15 up to 0x6FFFFFFF are refused by AllocatePool, while 0 to 14 and everything from
// 0x70000000 up are accepted.
constexpr uint64_t kOemMemoryTypes = 0x70000000;
constexpr unsigned kMaxProtocolPairs = 64;  // a list without its NULL ends here

enum LocateSearchType : uint64_t { kAllHandles = 0, kByRegisterNotify = 1, kByProtocol = 2 };

}  // namespace

// Returns the previous level, which the guest is expected to hand back to RestoreTPL. A move in
// the wrong direction or above 31 is only noted. The new level is applied all the same, so the run
// goes on with the level the guest asked for.
uint64_t Firmware::RaiseTpl(ServiceCall& call) {
  uint64_t newTpl = call.Arg(0);
  uint64_t old = tpl_;
  if (newTpl < tpl_) {
    Note("RaiseTPL to " + std::to_string(newTpl) + " below the current TPL " + std::to_string(tpl_));
  }
  if (newTpl > kTplHighLevel) {
    Note("RaiseTPL to " + std::to_string(newTpl) + " above TPL_HIGH_LEVEL");
  }
  tpl_ = newTpl;
  return old;
}

uint64_t Firmware::RestoreTpl(ServiceCall& call) {
  uint64_t oldTpl = call.Arg(0);
  if (oldTpl > tpl_) {
    Note("RestoreTPL to " + std::to_string(oldTpl) + " above the current TPL " + std::to_string(tpl_));
  }
  // The level is set even after a note. Going from 8 to 16 here is noted and leaves tpl_ at 16.
  tpl_ = oldTpl;
  return 0;
}

uint64_t Firmware::AllocatePool(ServiceCall& call) {
  uint64_t type = call.Arg(0);
  uint64_t size = call.Arg(1);
  uint64_t out = call.Arg(2);
  if (out == 0 || (type >= kMaxMemoryType && type < kOemMemoryTypes)) {
    return kEfiInvalidParameter;
  }
  // AllocateFor passes the service name and the caller to the pool along with the size. A zero
  // result means the pool could not serve the request, and the guest's out pointer is then left
  // untouched.
  uint64_t buffer = AllocateFor(size);
  if (buffer == 0) {
    return kEfiOutOfResources;
  }
  memory_.Fill(buffer, size, 0xAF);  // pool contents are undefined; make reliance on zeroes show
  memory_.Store<uint64_t>(out, buffer);
  return kEfiSuccess;
}

uint64_t Firmware::FreePool(ServiceCall& call) {
  uint64_t buffer = call.Arg(0);
  if (!pool_.Free(buffer)) {
    Note("FreePool of " + HexAddress(buffer) + ", which is not a live pool buffer");
    return kEfiInvalidParameter;
  }
  return kEfiSuccess;
}

// The handle is read from guest memory, passed to Install and written back. Zero on entry asks for
// a new handle, which Install puts into the local variable. Interface type 0, the native
// interface, is the one type accepted.
uint64_t Firmware::InstallProtocolInterface(ServiceCall& call) {
  uint64_t handlePtr = call.Arg(0);
  uint64_t guid = call.Arg(1);
  uint64_t interfaceType = call.Arg(2);
  if (handlePtr == 0 || guid == 0 || interfaceType != 0) {
    return kEfiInvalidParameter;
  }
  uint64_t handle = memory_.Load<uint64_t>(handlePtr);
  if (!handles_.Install(handle, {{ReadGuid(guid), call.Arg(3)}})) {
    return kEfiInvalidParameter;
  }
  memory_.Store<uint64_t>(handlePtr, handle);
  return kEfiSuccess;
}

uint64_t Firmware::UninstallProtocolInterface(ServiceCall& call) {
  uint64_t handle = call.Arg(0);
  uint64_t guid = call.Arg(1);
  if (guid == 0 || !handles_.IsHandle(handle)) {
    return kEfiInvalidParameter;
  }
  // The interface pointer is part of what has to match, so the right GUID with another interface
  // address is not enough.
  return handles_.Uninstall(handle, {{ReadGuid(guid), call.Arg(2)}}) ? kEfiSuccess : kEfiNotFound;
}

uint64_t Firmware::HandleProtocol(ServiceCall& call) {
  uint64_t handle = call.Arg(0);
  uint64_t guid = call.Arg(1);
  uint64_t out = call.Arg(2);
  if (guid == 0 || out == 0 || !handles_.IsHandle(handle)) {
    return kEfiInvalidParameter;
  }
  auto interface = handles_.Interface(handle, ReadGuid(guid));
  // The out pointer is written in both cases. An absent protocol leaves zero there, not a stale
  // pointer.
  memory_.Store<uint64_t>(out, interface.value_or(0));
  return interface ? kEfiSuccess : kEfiUnsupported;
}

// Shared search behind LocateHandle and LocateHandleBuffer. No value means the search itself was
// invalid and becomes INVALID_PARAMETER. An empty list means a valid search without a match and
// becomes NOT_FOUND.
std::optional<std::vector<uint64_t>> Firmware::Locate(uint64_t searchType, uint64_t protocol) {
  if (searchType == kAllHandles) {
    return handles_.AllHandles();
  }
  if (searchType == kByProtocol && protocol != 0) {
    return handles_.HandlesWith(ReadGuid(protocol));
  }
  // ByRegisterNotify needs RegisterProtocolNotify, which the model lacks.
  return std::nullopt;
}

// Handles are packed as 8-byte values, so the third one lands at buffer + 16. The caller must have
// checked that the buffer holds them all.
void Firmware::StoreHandles(uint64_t buffer, const std::vector<uint64_t>& handles) {
  for (size_t i = 0; i < handles.size(); ++i) {
    memory_.Store<uint64_t>(buffer + 8 * i, handles[i]);
  }
}

// The guest supplies the buffer and its size in bytes. The usual first call passes size 0 and a
// null buffer, learns the size it needs and calls again.
uint64_t Firmware::LocateHandle(ServiceCall& call) {
  uint64_t sizePtr = call.Arg(3);
  uint64_t buffer = call.Arg(4);
  if (sizePtr == 0) {
    return kEfiInvalidParameter;
  }
  auto located = Locate(call.Arg(0), call.Arg(1));
  if (!located) {
    return kEfiInvalidParameter;
  }
  const auto& found = *located;
  uint64_t need = 8 * found.size();
  // The guest's size is read before the same field is overwritten with the needed size. With three
  // handles and a size of 16, the field becomes 24 and the result is BUFFER_TOO_SMALL.
  uint64_t have = memory_.Load<uint64_t>(sizePtr);
  memory_.Store<uint64_t>(sizePtr, need);
  if (found.empty()) {
    return kEfiNotFound;
  }
  if (have < need) {
    return kEfiBufferTooSmall;
  }
  // The null check comes after the size check, so that a size query with a null buffer gets
  // BUFFER_TOO_SMALL and not INVALID_PARAMETER.
  if (buffer == 0) {
    return kEfiInvalidParameter;
  }
  StoreHandles(buffer, found);
  return kEfiSuccess;
}

// Does the same search as LocateHandle but allocates the result from the pool. The buffer then
// belongs to the guest, which releases it with FreePool.
uint64_t Firmware::LocateHandleBuffer(ServiceCall& call) {
  uint64_t countPtr = call.Arg(3);
  uint64_t bufferPtr = call.Arg(4);
  if (countPtr == 0 || bufferPtr == 0) {
    return kEfiInvalidParameter;
  }
  auto located = Locate(call.Arg(0), call.Arg(1));
  if (!located) {
    return kEfiInvalidParameter;
  }
  const auto& found = *located;
  // The count is stored before the allocation, so after OUT_OF_RESOURCES it holds the number found
  // while the buffer pointer is unchanged.
  memory_.Store<uint64_t>(countPtr, found.size());
  if (found.empty()) {
    memory_.Store<uint64_t>(bufferPtr, 0);
    return kEfiNotFound;
  }
  uint64_t buffer = AllocateFor(8 * found.size());
  if (buffer == 0) {
    return kEfiOutOfResources;
  }
  StoreHandles(buffer, found);
  memory_.Store<uint64_t>(bufferPtr, buffer);
  return kEfiSuccess;
}

// Takes the first handle that carries the protocol. Argument 1, the registration key, is not
// looked at.
uint64_t Firmware::LocateProtocol(ServiceCall& call) {
  uint64_t guid = call.Arg(0);
  uint64_t out = call.Arg(2);
  if (guid == 0 || out == 0) {
    return kEfiInvalidParameter;
  }
  auto found = handles_.HandlesWith(ReadGuid(guid));
  if (found.empty()) {
    memory_.Store<uint64_t>(out, 0);
    return kEfiNotFound;
  }
  memory_.Store<uint64_t>(out, *handles_.Interface(found.front(), ReadGuid(guid)));
  return kEfiSuccess;
}

// The variadic list of (GUID pointer, interface) pairs that ends with a NULL
// GUID pointer, from argument `firstArg` on: RDX, R8, R9, then the stack.
std::vector<ProtocolEntry> Firmware::ReadProtocolPairs(ServiceCall& call, unsigned firstArg) {
  std::vector<ProtocolEntry> entries;
  // Each pair takes two arguments, a GUID pointer and then its interface, so the index moves by
  // two.
  for (unsigned i = firstArg;; i += 2) {
    uint64_t guid = call.Arg(i);
    if (guid == 0) {
      return entries;
    }
    // The terminator is tested first, so exactly 64 pairs followed by NULL are accepted. A 65th
    // pair stops the run, which keeps an unterminated list from walking on up the stack.
    if (entries.size() == kMaxProtocolPairs) {
      throw GuestStopError(StopKind::Fault, "guest fault: " + current_ + " called from " +
                                                HexAddress(currentCaller_) + " with more than " +
                                                std::to_string(kMaxProtocolPairs) +
                                                " protocol pairs (missing NULL terminator?)");
    }
    entries.push_back({ReadGuid(guid), call.Arg(i + 1)});
  }
}

uint64_t Firmware::InstallMultipleProtocolInterfaces(ServiceCall& call) {
  uint64_t handlePtr = call.Arg(0);
  if (handlePtr == 0) {
    return kEfiInvalidParameter;
  }
  // The list is read before the handle is examined, so an unterminated list stops the run even
  // when the handle is bad too.
  auto entries = ReadProtocolPairs(call, 1);
  uint64_t handle = memory_.Load<uint64_t>(handlePtr);
  if (handle != 0 && !handles_.IsHandle(handle)) {
    return kEfiInvalidParameter;
  }
  // An empty list succeeds without creating a handle, and the guest's handle variable keeps its
  // value.
  if (entries.empty()) {
    return kEfiSuccess;
  }
  // All pairs go to the handle database in one call, and the new handle is stored only if that
  // call succeeds.
  if (!handles_.Install(handle, entries)) {
    return kEfiInvalidParameter;  // a protocol already on the handle (UEFI 2.10, 7.3.2)
  }
  memory_.Store<uint64_t>(handlePtr, handle);
  return kEfiSuccess;
}

uint64_t Firmware::UninstallMultipleProtocolInterfaces(ServiceCall& call) {
  uint64_t handle = call.Arg(0);
  auto entries = ReadProtocolPairs(call, 1);
  if (!handles_.IsHandle(handle)) {
    return kEfiInvalidParameter;
  }
  // A failed match is INVALID_PARAMETER here, while the single-protocol service reports NOT_FOUND.
  return handles_.Uninstall(handle, entries) ? kEfiSuccess : kEfiInvalidParameter;
}

uint64_t Firmware::CalculateCrc32(ServiceCall& call) {
  uint64_t data = call.Arg(0);
  uint64_t size = call.Arg(1);
  uint64_t out = call.Arg(2);
  if (data == 0 || out == 0 || size == 0) {
    return kEfiInvalidParameter;
  }
  // ReadBytes throws for sizes above 64 MiB, which Dispatch turns into a guest fault.
  auto bytes = memory_.ReadBytes(data, size);
  memory_.Store<uint32_t>(out, Crc32(bytes.data(), bytes.size()));
  return kEfiSuccess;
}

uint64_t Firmware::CopyMem(ServiceCall& call) {
  auto bytes = memory_.ReadBytes(call.Arg(1), call.Arg(2));  // a copy, so overlap is handled
  memory_.Write(call.Arg(0), bytes);
  return 0;
}

// The size comes before the value in the argument list, and only the low byte of the value is
// used: 0x1FF fills with 0xFF.
uint64_t Firmware::SetMem(ServiceCall& call) {
  memory_.Fill(call.Arg(0), call.Arg(1), static_cast<uint8_t>(call.Arg(2)));
  return 0;
}

}  // namespace qv::emu
