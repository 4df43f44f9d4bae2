// Checks a board configuration before any device is built, so a bad
// scenario fails with the field's name instead of a strange run.
#include <set>
#include <string>
#include <utility>

#include "Emulator/Board/Board.h"
#include "Emulator/Board/RegisterWindow.h"
#include "Emulator/Text/HexText.h"

namespace qv::emu {
namespace {

using Problem = std::optional<std::string>;

// Subtracting 1 flips the lowest set bit and those below it, so only a single-bit value leaves
// nothing in common: 8 & 7 is 0, but 12 & 11 is 8. Zero would pass that test too and is excluded
// first.
bool PowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

Problem CheckLocation(const std::string& field, const PciAddress& at) {
  // Configuration addresses carry five device bits and three function bits, so a function placed
  // beyond 31 or 7 could never be reached.
  if (at.device > 31) {
    return field + ": device " + std::to_string(at.device) + " is above 31";
  }
  if (at.function > 7) {
    return field + ": function " + std::to_string(at.function) + " is above 7";
  }
  return std::nullopt;
}

Problem CheckPmcsr(const std::string& field, std::uint16_t pmcsrOffset, std::uint8_t powerState) {
  if (pmcsrOffset != 0 && (pmcsrOffset < 0x44 || pmcsrOffset > 0xFC || (pmcsrOffset & 3) != 0)) {
    return field + ".pmcsr_offset: " + HexAddress(pmcsrOffset) +
           " must be a dword offset from 0x44 to 0xFC (its capability header sits 4 bytes below)";
  }
  if (powerState > 3) {
    return field + ".power_state: " + std::to_string(powerState) + " is not D0 to D3";
  }
  return std::nullopt;
}

Problem CheckBridge(const std::string& field, const PciBridgeConfig& bridge) {
  if (auto problem = CheckLocation(field + ".location", bridge.location)) {
    return problem;
  }
  // With behindBus 0 this is secondaryBus, so a bridge that starts unprogrammed must set behindBus
  // or it fails here.
  const std::uint8_t behind = BehindBus(bridge);
  if (behind == 0 || behind == bridge.location.bus) {
    return field + ".behind_bus: " + std::to_string(behind) +
           " must name a bus of its own (not 0, not the bridge's bus; set it when secondary_bus is 0)";
  }
  // The low nibble is the window's address type. The defaults 0xF1 and 0x01 are both type 1 and
  // pass; 0xF1 with 0x00 does not.
  const unsigned baseType = bridge.ioBase & 0x0F;
  const unsigned limitType = bridge.ioLimit & 0x0F;
  if (baseType > 1 || limitType != baseType) {
    return field + ".io_base/io_limit: type nibbles " + std::to_string(baseType) + "/" + std::to_string(limitType) +
           " must both be 0 (16-bit) or 1 (32-bit)";
  }
  return CheckPmcsr(field, bridge.pmcsrOffset, bridge.powerState);
}

Problem CheckSerial(const PciSerialConfig& serial) {
  const std::string field = "pci.serial";
  if (auto problem = CheckLocation(field + ".location", serial.location)) {
    return problem;
  }
  if (serial.barIndex > 5) {
    return field + ".bar_index: " + std::to_string(serial.barIndex) + " is above 5";
  }
  const std::uint32_t smallest = serial.memoryBar ? 16 : 4;
  if (!PowerOfTwo(serial.barSize) || serial.barSize < smallest) {
    return field + ".bar_size: " + std::to_string(serial.barSize) + " is not a power of two of at least " +
           std::to_string(smallest);
  }
  if (!serial.memoryBar && serial.barSize > 256) {
    return field + ".bar_size: " + std::to_string(serial.barSize) + " is above 256, the largest I/O BAR";
  }
  // The product is widened first: in 32 bits a stride of 0x20000000 times 8 would wrap to 0 and
  // pass.
  if (serial.registerStride == 0 || static_cast<std::uint64_t>(serial.registerStride) * 8 > serial.barSize) {
    return field + ".register_stride: " + std::to_string(serial.registerStride) +
           " does not fit eight registers into the BAR";
  }
  return CheckPmcsr(field, serial.pmcsrOffset, serial.powerState);
}

// The bridges must form a tree hanging from bus 0: each bridge's bus is 0
// or the secondary bus of another bridge, with no loops, and no two
// functions share a place.
Problem CheckTopology(const PciTopologyConfig& pci) {
  // Collects the number of each bus that exists, starting with the root; the PCI 16550's location
  // is looked up in it further down.
  std::set<std::uint8_t> segments{0};
  for (std::size_t i = 0; i < pci.bridges.size(); ++i) {
    const std::string field = "pci.bridges[" + std::to_string(i) + "]";
    if (auto problem = CheckBridge(field, pci.bridges[i])) {
      return problem;
    }
    // A bus behind two bridges would have two parents, and the walk towards the root below needs
    // exactly one.
    if (!segments.insert(BehindBus(pci.bridges[i])).second) {
      return field + ".behind_bus: bus " + std::to_string(BehindBus(pci.bridges[i])) + " is behind two bridges";
    }
  }
  for (std::size_t i = 0; i < pci.bridges.size(); ++i) {
    std::uint8_t bus = pci.bridges[i].location.bus;
    std::size_t hops = 0;
    while (bus != 0) {
      const PciBridgeConfig* parent = nullptr;
      for (const auto& bridge : pci.bridges) {
        if (BehindBus(bridge) == bus) {
          parent = &bridge;
        }
      }
      // A valid chain climbs through each bridge at most once, so more hops than bridges means a
      // loop. Two bridges that sit behind each other reach hop 3 with a limit of 2 and are
      // refused.
      if (parent == nullptr || ++hops > pci.bridges.size()) {
        return "pci.bridges[" + std::to_string(i) + "].location: bus " + std::to_string(pci.bridges[i].location.bus) +
               " is not reachable from bus 0";
      }
      bus = parent->location.bus;
    }
  }
  // The three built-in functions hold their places from the start, 0:31.1 even when the register
  // window is hidden, because the Bus gives it a slot either way.
  std::set<std::tuple<int, int, int>> places{{0, 0, 0}, {0, 31, 0}, {0, 31, 1}};
  for (std::size_t i = 0; i < pci.bridges.size(); ++i) {
    const auto& at = pci.bridges[i].location;
    if (!places.insert({at.bus, at.device, at.function}).second) {
      return "pci.bridges[" + std::to_string(i) + "].location: the place is taken";
    }
  }
  if (pci.serial) {
    if (auto problem = CheckSerial(*pci.serial)) {
      return problem;
    }
    const auto& at = pci.serial->location;
    if (segments.count(at.bus) == 0) {
      return "pci.serial.location: bus " + std::to_string(at.bus) + " is behind no bridge";
    }
    if (!places.insert({at.bus, at.device, at.function}).second) {
      return std::string("pci.serial.location: the place is taken");
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ValidateBoardConfig(const BoardConfig& config) {
  if (config.registerWindowBar) {
    const std::uint64_t base = *config.registerWindowBar & 0xFFFFFF00u;
    if (base + kRegisterWindowSize > 0x100000000ull) {
      return "register_window_bar: " + HexAddress(*config.registerWindowBar) + " puts the 16 MiB window above 4 GiB";
    }
    if (base < board::kPciExpressBase + board::kPciExpressSize && base + kRegisterWindowSize > board::kPciExpressBase) {
      return "register_window_bar: " + HexAddress(*config.registerWindowBar) + " overlaps the PCI Express window";
    }
  }
  for (unsigned uart = 0; uart < config.superIoUarts.size(); ++uart) {
    if (config.superIoUarts[uart].base > 0xFFF8) {
      return "super_io." + std::string(uart == kUartComA ? "device3" : "device2") +
             ".base: " + HexAddress(config.superIoUarts[uart].base) + " leaves no room for eight registers";
    }
  }
  return CheckTopology(config.pci);
}

}  // namespace qv::emu
