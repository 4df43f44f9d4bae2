/*
 * Records which protocol interfaces sit on which guest handle, in vectors searched from the front
 * so that listings keep creation order. Install and Uninstall check the whole list before they
 * change anything, which is what makes them all or nothing. Pointers from Find reach into the
 * handle vector and must not be kept across the creation or deletion of a handle.
 */
#include <Firmware/HandleDatabase.h>

#include <algorithm>

namespace qv::emu {

uint64_t HandleDatabase::CreateHandle() {
  handles_.push_back(Handle{newHandle_(), {}});
  return handles_.back().address;
}

const HandleDatabase::Handle* HandleDatabase::Find(uint64_t handle) const {
  for (const auto& h : handles_) {
    if (h.address == handle) {
      return &h;
    }
  }
  return nullptr;
}

HandleDatabase::Handle* HandleDatabase::Find(uint64_t handle) {
  // Shares the const search; casting const away is valid because this object is not const here.
  return const_cast<Handle*>(static_cast<const HandleDatabase*>(this)->Find(handle));
}

bool HandleDatabase::Install(uint64_t& handle, const std::vector<ProtocolEntry>& entries) {
  // Done before a handle is created, so a repeated GUID leaves both the database and `handle`
  // untouched.
  for (size_t i = 0; i < entries.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (entries[i].guid == entries[j].guid) {
        return false;
      }
    }
  }
  Handle* target = nullptr;
  if (handle != 0) {
    target = Find(handle);
    if (target == nullptr) {
      return false;
    }
    for (const auto& e : entries) {
      for (const auto& p : target->protocols) {
        if (p.guid == e.guid) {
          return false;
        }
      }
    }
  } else {
    // The new address goes back to the caller through the reference. An empty list still creates a
    // handle, one without protocols.
    handle = CreateHandle();
    target = &handles_.back();
  }
  target->protocols.insert(target->protocols.end(), entries.begin(), entries.end());
  return true;
}

bool HandleDatabase::Uninstall(uint64_t handle, const std::vector<ProtocolEntry>& entries) {
  Handle* target = Find(handle);
  if (target == nullptr) {
    return false;
  }
  // This pass only looks, so a missing GUID or a different interface address returns with nothing
  // removed.
  for (const auto& e : entries) {
    auto it = std::find_if(target->protocols.begin(), target->protocols.end(),
                           [&](const ProtocolEntry& p) { return p.guid == e.guid && p.interface == e.interface; });
    if (it == target->protocols.end()) {
      return false;
    }
  }
  for (const auto& e : entries) {
    // The GUID alone is enough here: Install keeps it unique on a handle, and the pass above has
    // matched the interface.
    std::erase_if(target->protocols, [&](const ProtocolEntry& p) { return p.guid == e.guid; });
  }
  if (target->protocols.empty()) {
    // `target` points into this vector and must not be used after the erase.
    std::erase_if(handles_, [&](const Handle& h) { return h.address == handle; });
  }
  return true;
}

std::optional<uint64_t> HandleDatabase::Interface(uint64_t handle, const Guid& guid) const {
  if (const Handle* h = Find(handle)) {
    for (const auto& p : h->protocols) {
      if (p.guid == guid) {
        return p.interface;
      }
    }
  }
  return std::nullopt;
}

std::vector<uint64_t> HandleDatabase::HandlesWith(const Guid& guid) const {
  std::vector<uint64_t> result;
  for (const auto& h : handles_) {
    for (const auto& p : h.protocols) {
      if (p.guid == guid) {
        result.push_back(h.address);
        break;
      }
    }
  }
  return result;
}

std::vector<uint64_t> HandleDatabase::AllHandles() const {
  std::vector<uint64_t> result;
  for (const auto& h : handles_) {
    result.push_back(h.address);
  }
  return result;
}

std::vector<ProtocolEntry> HandleDatabase::Protocols(uint64_t handle) const {
  const Handle* h = Find(handle);
  // An unknown handle and one without protocols both give an empty list; IsHandle tells them
  // apart.
  return h ? h->protocols : std::vector<ProtocolEntry>{};
}

}  // namespace qv::emu
