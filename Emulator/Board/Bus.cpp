/*
 * Routes each port or memory access to the device that answers it, after charging its cost to the
 * clock. An access is first offered whole to the wide devices; if none takes it, each byte is
 * looked up separately among the byte devices. Placement and decoding are asked for afresh on
 * every lookup, so devices can move without being attached again. After a write that may move
 * ranges, the memory layout is compared with the last one seen and a version number records a
 * change.
 */
#include "Emulator/Board/Bus.h"

#include <utility>

namespace qv::emu {
namespace {

// Width 8 is handled apart because shifting a 64-bit value by 64 is undefined; width 2 gives
// 0xFFFF.
std::uint64_t AllOnes(unsigned width) { return width >= 8 ? ~0ull : ((1ull << (8 * width)) - 1); }

// The device's offset for an access, if it answers it.
std::optional<std::uint64_t> Decode(const BusDevice& device, std::uint64_t address, unsigned width) {
  const auto range = device.range();
  // Subtracting the base instead of adding the size avoids overflow near the top of the address
  // space. Only the first byte is tested; a wide device that must not run past its end checks that
  // in decodes.
  if (!range || address < range->base || address - range->base >= range->size) {
    return std::nullopt;
  }
  if (device.decodes && !device.decodes(address, width)) {
    return std::nullopt;
  }
  return address - range->base;
}

// The first device of a list that answers, with its offset.
std::pair<const BusDevice*, std::uint64_t> Find(const std::vector<BusDevice>& devices, std::uint64_t address,
                                                unsigned width, bool write) {
  for (auto& device : devices) {
    // A device without a handler for this direction does not block later ones at the same address.
    if (!(write ? static_cast<bool>(device.write) : static_cast<bool>(device.read))) {
      continue;
    }
    if (const auto offset = Decode(device, address, width)) {
      return {&device, *offset};
    }
  }
  return {nullptr, 0};
}

}  // namespace

void Bus::Attach(AddressSpace space, BusDevice device) {
  Space& side = Side(space);
  (device.wide == WideAccess::kBytes ? side.bytes : side.wide).push_back(std::move(device));
  // Attaching refreshes the baseline without raising the version. It calls the range function of
  // every memory device, so those must be callable as soon as they are attached.
  lastRegions_ = MmioRegions();
}

void Bus::Cost(AddressSpace space) {
  ++Side(space).accesses;
  if (space == AddressSpace::kIo) {
    clock_.PortAccess();
  } else {
    clock_.MmioAccess();
  }
}

void Bus::Written(const BusDevice& device) {
  if (!device.writesMoveRanges) {
    return;
  }
  auto regions = MmioRegions();
  if (regions != lastRegions_) {
    lastRegions_ = std::move(regions);
    ++layoutVersion_;
  }
}

std::uint64_t Bus::Read(AddressSpace space, std::uint64_t address, unsigned width) {
  Cost(space);
  Space& side = Side(space);
  if (const auto [device, offset] = Find(side.wide, address, width, false); device != nullptr) {
    if (device->wide == WideAccess::kDwords && width > 4) {
      return device->read(offset, 4) | device->read(offset + 4, 4) << 32;
    }
    return device->read(offset, width);
  }
  std::uint64_t value = 0;
  bool claimed = false;
  for (unsigned byte = 0; byte < width; ++byte) {
    // Bytes nobody claims stay 0xFF: a word read where only the low byte answers, with 0x12,
    // returns 0xFF12.
    std::uint64_t answer = 0xFF;
    if (const auto [device, offset] = Find(side.bytes, address + byte, 1, false); device != nullptr) {
      answer = device->read(offset, 1) & 0xFF;
      claimed = true;
    }
    value |= answer << (8 * byte);
  }
  // Counted once per access, and only if not a single byte was claimed.
  if (!claimed) {
    ++side.undecoded;
  }
  return value;
}

void Bus::Write(AddressSpace space, std::uint64_t address, unsigned width, std::uint64_t value) {
  Cost(space);
  Space& side = Side(space);
  // Drops bits above the access width so that wide devices never see them.
  value &= AllOnes(width);
  if (const auto [device, offset] = Find(side.wide, address, width, true); device != nullptr) {
    if (device->wide == WideAccess::kDwords && width > 4) {
      device->write(offset, 4, value & 0xFFFFFFFF);
      device->write(offset + 4, 4, value >> 32);
    } else {
      device->write(offset, width, value);
    }
    // Checked once, after both halves of a split quadword are written.
    Written(*device);
    return;
  }
  bool claimed = false;
  for (unsigned byte = 0; byte < width; ++byte) {
    if (const auto [device, offset] = Find(side.bytes, address + byte, 1, true); device != nullptr) {
      device->write(offset, 1, (value >> (8 * byte)) & 0xFF);
      Written(*device);
      claimed = true;
    }
  }
  if (!claimed) {
    ++side.undecoded;
  }
}

std::string Bus::Name(AddressSpace space, std::uint64_t address) const {
  const Space& side = Side(space);
  for (const BusDevice& device : side.bytes) {
    if (const auto offset = Decode(device, address, 1)) {
      return device.name ? device.name(*offset) : std::string();
    }
  }
  // Decoding is ignored here because a wide device may refuse a single byte, as the configuration
  // address port does, yet should still be named.
  for (const BusDevice& device : side.wide) {
    const auto range = device.range();
    if (device.name && range && address >= range->base && address - range->base < range->size) {
      return device.name(address - range->base);
    }
  }
  return "";
}

// Wide devices come first, matching the order in which Read and Write search.
std::vector<MemoryRegion> Bus::MmioRegions() const {
  std::vector<MemoryRegion> regions;
  for (const auto* list : {&memory_.wide, &memory_.bytes}) {
    for (const auto& device : *list) {
      if (const auto range = device.range()) {
        regions.push_back(*range);
      }
    }
  }
  return regions;
}

}  // namespace qv::emu
