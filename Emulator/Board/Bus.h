// The board's bus: devices attach with the range they sit at, when they
// decode it and how they take an access wider than a byte; the bus finds
// the device for each cycle and splits or forwards it. It knows no device:
// the board's wiring (BoardWiring.cpp) attaches them. Every access first
// advances the clock by its cost; the device sees the time it completes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Emulator/Board/Board.h"
#include "Emulator/Board/EmulatedClock.h"

namespace qv::emu {

enum class AddressSpace { kIo, kMemory };

// How a device takes an access wider than a byte.
enum class WideAccess {
  kBytes,   // byte registers: a wider access is one byte cycle per address,
            // each routed on its own (so it may reach several devices)
  kWhole,   // the access as it came, when the device decodes its width
  kDwords,  // up to a dword as it came; a quadword as two dword cycles, low first
};

struct BusDevice {
  // Where the device sits now; nothing while it is not placed.
  std::function<std::optional<MemoryRegion>()> range;
  // Whether it answers an access of `width` starting at `address` inside the
  // range (enables, the bridges in front, the widths it takes); empty: always.
  std::function<bool(std::uint64_t address, unsigned width)> decodes{};
  WideAccess wide = WideAccess::kBytes;
  // Offsets are from the range's base. An empty read leaves reads undecoded.
  std::function<std::uint64_t(std::uint64_t offset, unsigned width)> read{};
  std::function<void(std::uint64_t offset, unsigned width, std::uint64_t value)> write{};
  // Its writes may move ranges (configuration cycles): the bus re-reads
  // the memory ranges after each.
  bool writesMoveRanges = false;
  // What answers at an offset, for messages ("LSR of the UART at 0x3F8");
  // empty or "": nothing to say.
  std::function<std::string(std::uint64_t offset)> name{};
};

class Bus {
 public:
  explicit Bus(EmulatedClock& clock) : clock_(clock) {}

  // Devices that take wide accesses are asked first, then the byte
  // devices; within each, the one attached first wins.
  void Attach(AddressSpace space, BusDevice device);

  // Undecoded bytes read all ones; a cycle no device took is counted.
  std::uint64_t Read(AddressSpace space, std::uint64_t address, unsigned width);
  void Write(AddressSpace space, std::uint64_t address, unsigned width, std::uint64_t value);

  // What answers a byte at `address` now (else the wide device whose range
  // holds it), for messages; "" for nothing.
  std::string Name(AddressSpace space, std::uint64_t address) const;

  // The memory ranges placed now (in the order devices are asked), and a number that
  // changes whenever they may have changed.
  std::vector<MemoryRegion> MmioRegions() const;
  std::uint64_t MmioLayoutVersion() const { return layoutVersion_; }

  std::uint64_t Accesses(AddressSpace space) const { return Side(space).accesses; }
  std::uint64_t Undecoded(AddressSpace space) const { return Side(space).undecoded; }

 private:
  struct Space {
    std::vector<BusDevice> wide;   // kWhole and kDwords
    std::vector<BusDevice> bytes;  // kBytes
    std::uint64_t accesses = 0;
    std::uint64_t undecoded = 0;
  };

  Space& Side(AddressSpace space) { return space == AddressSpace::kIo ? io_ : memory_; }
  const Space& Side(AddressSpace space) const { return space == AddressSpace::kIo ? io_ : memory_; }
  void Cost(AddressSpace space);
  void Written(const BusDevice& device);

  EmulatedClock& clock_;
  Space io_;
  Space memory_;
  std::vector<MemoryRegion> lastRegions_;
  std::uint64_t layoutVersion_ = 0;
};

}  // namespace qv::emu
