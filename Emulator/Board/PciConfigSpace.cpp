#include "Emulator/Board/PciConfigSpace.h"

namespace qv::emu {

void PciConfigSpace::AddFunction(std::uint8_t segment, std::uint8_t device, std::uint8_t function,
                                 PciFunction* target) {
  slots_.push_back({segment, device, function, target});
}

void PciConfigSpace::AddBridge(const PciToPciBridge* bridge, std::uint8_t segment, std::uint8_t childSegment) {
  bridges_.push_back({bridge, segment, childSegment});
}

// A bus behind a bridge is reached when it lies in [secondary, subordinate]
// and the bridge answers (it is not recovering from a power-state change).
std::optional<std::uint8_t> PciConfigSpace::SegmentOfBus(std::uint8_t bus, std::uint64_t now) const {
  if (bus == 0) {
    return 0;
  }
  std::uint8_t segment = 0;
  for (std::size_t hop = 0; hop <= bridges_.size(); ++hop) {
    const BridgeNode* next = nullptr;
    for (const auto& node : bridges_) {
      const std::uint8_t secondary = node.bridge->SecondaryBus();
      if (node.segment == segment && secondary != 0 && secondary <= bus && bus <= node.bridge->SubordinateBus()) {
        next = &node;
        break;
      }
    }
    if (next == nullptr || !next->bridge->Answers(now)) {
      return std::nullopt;
    }
    if (next->bridge->SecondaryBus() == bus) {
      return next->childSegment;
    }
    segment = next->childSegment;
  }
  return std::nullopt;
}

PciFunction* PciConfigSpace::FindFunction(const ConfigTarget& at, std::uint64_t now) const {
  const auto segment = SegmentOfBus(at.bus, now);
  if (!segment) {
    return nullptr;
  }
  for (const auto& slot : slots_) {
    if (slot.segment == *segment && slot.device == at.device && slot.function == at.function) {
      return slot.target->Answers(now) ? slot.target : nullptr;
    }
  }
  return nullptr;
}

std::uint32_t PciConfigSpace::Read(const ConfigTarget& at, unsigned width, std::uint64_t now) const {
  const PciFunction* target = FindFunction(at, now);
  if (target == nullptr) {
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;  // master abort
  }
  return PciConfigRead(*target, at.reg, width);
}

void PciConfigSpace::Write(const ConfigTarget& at, unsigned width, std::uint32_t value, std::uint64_t now) {
  if (PciFunction* target = FindFunction(at, now)) {
    PciConfigWrite(*target, at.reg, width, value, now);
  }
}

std::vector<const PciToPciBridge*> PciConfigSpace::PathTo(std::uint8_t segment) const {
  std::vector<const PciToPciBridge*> path;
  for (std::size_t hop = 0; segment != 0 && hop < bridges_.size(); ++hop) {
    for (const auto& node : bridges_) {
      if (node.childSegment == segment) {
        path.insert(path.begin(), node.bridge);
        segment = node.segment;
        break;
      }
    }
  }
  return path;
}

ConfigTarget FromWindowOffset(std::uint64_t offset) {
  return {static_cast<std::uint8_t>(offset >> 20), static_cast<std::uint8_t>((offset >> 15) & 0x1F),
          static_cast<std::uint8_t>((offset >> 12) & 0x7), static_cast<std::uint16_t>(offset & 0xFFF)};
}

ConfigTarget FromConfigAddress(std::uint32_t address, std::uint16_t dataPortOffset) {
  return {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>((address >> 11) & 0x1F),
          static_cast<std::uint8_t>((address >> 8) & 0x7),
          static_cast<std::uint16_t>((address & 0xFC) + (dataPortOffset & 3))};
}

}  // namespace qv::emu
