// Variable services (UEFI 2.10, 8.2) over the scenario's variables.
#include <Firmware/Firmware.h>

#include <Firmware/Status.h>

namespace qv::emu {

namespace {
constexpr size_t kMaxNameLength = 1024;
}

// Collects 16-bit units up to the terminating zero, which is not part of the result. The bound
// makes an unterminated name end the run as a guest fault instead of reading on through memory.
std::u16string Firmware::ReadName(uint64_t address) {
  std::u16string name;
  for (size_t i = 0; i < kMaxNameLength; ++i) {
    char16_t c = memory_.Load<char16_t>(address + 2 * i);
    if (c == 0) {
      return name;
    }
    name += c;
  }
  throw GuestStopError(StopKind::Fault, "guest fault: " + current_ + " called from " + HexAddress(currentCaller_) +
                                            " with a variable name of more than 1024 characters");
}

uint64_t Firmware::GetVariable(ServiceCall& call) {
  uint64_t name = call.Arg(0);
  uint64_t vendor = call.Arg(1);
  uint64_t attributes = call.Arg(2);
  uint64_t sizePtr = call.Arg(3);
  uint64_t data = call.Arg(4);
  if (name == 0 || vendor == 0 || sizePtr == 0) {
    return kEfiInvalidParameter;
  }
  auto it = variables_.find({ReadName(name), ReadGuid(vendor)});
  if (it == variables_.end()) {
    return kEfiNotFound;
  }
  const auto& v = it->second;
  uint64_t have = memory_.Load<uint64_t>(sizePtr);
  // The needed size is stored even when the buffer is too small, so a guest can call with size 0,
  // allocate what it is told and call again. `have` must therefore be read first.
  memory_.Store<uint64_t>(sizePtr, v.data.size());
  if (have < v.data.size()) {
    return kEfiBufferTooSmall;
  }
  // Tested only after the size, so a size query may pass a null data pointer.
  if (data == 0) {
    return kEfiInvalidParameter;
  }
  memory_.Write(data, v.data);
  if (attributes != 0) {
    memory_.Store<uint32_t>(attributes, v.attributes);
  }
  return kEfiSuccess;
}

uint64_t Firmware::SetVariable(ServiceCall& call) {
  uint64_t name = call.Arg(0);
  uint64_t vendor = call.Arg(1);
  uint64_t attributes = call.Arg(2);
  uint64_t size = call.Arg(3);
  uint64_t data = call.Arg(4);
  // Null data is accepted with size 0, because that call deletes.
  if (name == 0 || vendor == 0 || (size != 0 && data == 0)) {
    return kEfiInvalidParameter;
  }
  auto key = std::make_pair(ReadName(name), ReadGuid(vendor));
  if (key.first.empty()) {
    return kEfiInvalidParameter;
  }
  // Either zero deletes the variable, and deleting one that does not exist reports kEfiNotFound.
  if (size == 0 || attributes == 0) {
    return variables_.erase(key) == 1 ? kEfiSuccess : kEfiNotFound;
  }
  // Replaces data and attributes together when the variable already exists.
  variables_[key] = VariableConfig{key.first, key.second, static_cast<uint32_t>(attributes),
                                   memory_.ReadBytes(data, size)};
  return kEfiSuccess;
}

}  // namespace qv::emu
