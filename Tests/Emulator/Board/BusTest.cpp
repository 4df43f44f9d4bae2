// The bus on its own, with made-up devices: which device an access reaches
// and how a wide access is split or forwarded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Emulator/Board/Bus.h"

namespace qv::emu::test {
namespace {

// Every call a made-up device sees, as "name:offset/width" (writes add "=value").
struct Log {
  std::vector<std::string> calls;
};

// The lambdas keep a reference to log but copies of name and answer, so the Log has to outlive any
// bus the device is attached to. The same answer comes back whatever offset or width is asked for,
// so a test can tell which device replied but not which byte of it.
BusDevice Recorder(Log& log, const std::string& name, MemoryRegion at, WideAccess wide, std::uint64_t answer) {
  BusDevice device;
  device.range = [at] { return std::optional<MemoryRegion>(at); };
  device.wide = wide;
  device.read = [&log, name, answer](std::uint64_t offset, unsigned width) {
    log.calls.push_back(name + ":" + std::to_string(offset) + "/" + std::to_string(width));
    return answer;
  };
  device.write = [&log, name](std::uint64_t offset, unsigned width, std::uint64_t value) {
    log.calls.push_back(name + ":" + std::to_string(offset) + "/" + std::to_string(width) + "=" +
                        std::to_string(value));
  };
  return device;
}

// Members are initialised in declaration order: the clock is built from cost and the bus from the
// clock, so these three must stay in this sequence.
struct Fixture {
  CostModel cost;
  EmulatedClock clock{cost};
  Bus bus{clock};
  Log log;
  Fixture() {
    // bytes at 0x10..0x11 and 0x12..0x13; a dword device at 0x20 taking only
    // aligned dwords; a byte device under it that sees what it refuses.
    bus.Attach(AddressSpace::kIo, Recorder(log, "a", {0x10, 2}, WideAccess::kBytes, 0xA1));
    bus.Attach(AddressSpace::kIo, Recorder(log, "b", {0x12, 2}, WideAccess::kBytes, 0xB2));
    BusDevice whole = Recorder(log, "w", {0x20, 4}, WideAccess::kWhole, 0x11223344);
    // Refuses anything but a four-byte access at exactly 0x20, so a word at 0x21 lies inside the
    // range and still falls through to the byte device attached just below.
    whole.decodes = [](std::uint64_t address, unsigned width) { return address == 0x20 && width == 4; };
    bus.Attach(AddressSpace::kIo, Recorder(log, "under", {0x20, 4}, WideAccess::kBytes, 0x55));
    bus.Attach(AddressSpace::kIo, std::move(whole));
    bus.Attach(AddressSpace::kMemory, Recorder(log, "q", {0x1000, 0x10}, WideAccess::kDwords, 0xCAFE));
  }
};

TEST(Bus, RoutesEachAccessByTheWayItsDeviceTakesWideAccesses) {
  struct Case {
    const char* shows;
    AddressSpace space;
    std::uint64_t address;
    unsigned width;
    std::uint64_t value;
    std::vector<std::string> calls;
    std::uint64_t undecoded;
  };
  // The first row reads 0x11 and 0x12: the lower address supplies the low byte, 0xA1 from "a", and
  // the next supplies 0xB2 from "b", giving 0xB2A1. In the second, only 0x13 is claimed, so the
  // three bytes above it read 0xFF. That access still counts as decoded; the undecoded count rises
  // only in the last row, where no byte finds a device.
  const Case cases[] = {
      {"a word over two byte devices is one byte cycle each",
       AddressSpace::kIo,
       0x11,
       2,
       0xB2A1,
       {"a:1/1", "b:0/1"},
       0},
      {"bytes no device decodes read all ones", AddressSpace::kIo, 0x13, 4, 0xFFFFFFB2, {"b:1/1"}, 0},
      {"a whole device takes the widths it decodes, ahead of bytes attached before it",
       AddressSpace::kIo,
       0x20,
       4,
       0x11223344,
       {"w:0/4"},
       0},
      {"what it refuses is split among the byte devices",
       AddressSpace::kIo,
       0x21,
       2,
       0x5555,
       {"under:1/1", "under:2/1"},
       0},
      {"a quadword reaches a dword device as two dwords, low first",
       AddressSpace::kMemory,
       0x1008,
       8,
       0x0000CAFE0000CAFEull,
       {"q:8/4", "q:12/4"},
       0},
      {"a cycle nothing decodes is counted", AddressSpace::kIo, 0x40, 2, 0xFFFF, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    // A fresh fixture for each row keeps the call log and the counters from carrying over, which
    // is why the access count below can be exactly 1 even when the access was split.
    Fixture f;
    EXPECT_EQ(f.bus.Read(c.space, c.address, c.width), c.value);
    EXPECT_EQ(f.log.calls, c.calls);
    EXPECT_EQ(f.bus.Undecoded(c.space), c.undecoded);
    EXPECT_EQ(f.bus.Accesses(c.space), 1u);
  }
}

TEST(Bus, SplitsWritesTheSameWay) {
  Fixture f;
  // The low byte 0xAA (170) goes to "a" at 0x11 and the high byte 0xBB (187) to "b" at 0x12.
  f.bus.Write(AddressSpace::kIo, 0x11, 2, 0xBBAA);
  f.bus.Write(AddressSpace::kMemory, 0x1000, 8, 0x0000000200000001ull);
  f.bus.Write(AddressSpace::kIo, 0x20, 4, 0x1FFFFFFFF);  // wider than the access: cut to its width
  EXPECT_EQ(f.log.calls,
            (std::vector<std::string>{"a:1/1=170", "b:0/1=187", "q:0/4=1", "q:4/4=2", "w:0/4=4294967295"}));
}

TEST(Bus, ADeviceThatMovesRangesChangesTheLayoutOnlyWhenTheyMove) {
  CostModel cost;
  EmulatedClock clock{cost};
  Bus bus{clock};
  std::optional<MemoryRegion> placed;
  BusDevice bar;
  // Reads placed at the time of the call, so the device has no region while placed is empty and
  // gains one as soon as the other device's write fills it.
  bar.range = [&placed] { return placed; };
  bar.read = [](std::uint64_t, unsigned) -> std::uint64_t { return 0; };
  BusDevice config;
  config.range = [] { return std::optional<MemoryRegion>(MemoryRegion{0x0, 0x100}); };
  config.wide = WideAccess::kWhole;
  config.write = [&placed](std::uint64_t, unsigned, std::uint64_t value) { placed = MemoryRegion{value, 0x10}; };
  // Set on the device whose write callback changes another device's range; the bus is expected to
  // show the new layout right after such a write.
  config.writesMoveRanges = true;
  bus.Attach(AddressSpace::kMemory, std::move(bar));
  bus.Attach(AddressSpace::kMemory, std::move(config));
  EXPECT_EQ(bus.MmioRegions(), (std::vector<MemoryRegion>{{0x0, 0x100}}));
  const auto before = bus.MmioLayoutVersion();
  bus.Write(AddressSpace::kMemory, 0x0, 4, 0x5000);
  EXPECT_EQ(bus.MmioRegions(), (std::vector<MemoryRegion>{{0x0, 0x100}, {0x5000, 0x10}}));
  EXPECT_NE(bus.MmioLayoutVersion(), before);
  const auto moved = bus.MmioLayoutVersion();
  // Writing the same base again leaves the range as it was, so the version must hold still: it
  // marks real moves, not writes that could have caused one.
  bus.Write(AddressSpace::kMemory, 0x0, 4, 0x5000);
  EXPECT_EQ(bus.MmioLayoutVersion(), moved);
}

}  // namespace
}  // namespace qv::emu::test
