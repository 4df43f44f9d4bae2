// The handle and protocol database (UEFI 2.10, 7.3): handles in creation
// order, each with its protocol interfaces in installation order.
#pragma once

#include <Firmware/Guid.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qv::emu {

struct ProtocolEntry {
  Guid guid;
  uint64_t interface = 0;
};

class HandleDatabase {
 public:
  // `newHandleAddress` gives the guest address of each handle created.
  explicit HandleDatabase(std::function<uint64_t()> newHandleAddress) : newHandle_(std::move(newHandleAddress)) {}

  uint64_t CreateHandle();
  bool IsHandle(uint64_t handle) const { return Find(handle) != nullptr; }

  // Adds every pair or none: fails when the handle already carries one of
  // the GUIDs or a GUID repeats in the list. A zero handle creates one.
  bool Install(uint64_t& handle, const std::vector<ProtocolEntry>& entries);
  // Removes every pair or none: each GUID must be there with that interface.
  // A handle left with no protocol is deleted (UEFI 2.10, 7.3.3).
  bool Uninstall(uint64_t handle, const std::vector<ProtocolEntry>& entries);

  std::optional<uint64_t> Interface(uint64_t handle, const Guid& guid) const;
  std::vector<uint64_t> HandlesWith(const Guid& guid) const;
  std::vector<uint64_t> AllHandles() const;
  std::vector<ProtocolEntry> Protocols(uint64_t handle) const;

 private:
  struct Handle {
    uint64_t address;
    std::vector<ProtocolEntry> protocols;
  };
  const Handle* Find(uint64_t handle) const;
  Handle* Find(uint64_t handle);

  std::function<uint64_t()> newHandle_;
  std::vector<Handle> handles_;
};

}  // namespace qv::emu
