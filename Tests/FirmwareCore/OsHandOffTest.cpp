// What the firmware hands an operating system: the ACPI table set under a
// new root (read back here at the specification's offsets, not through the
// core's structures) and the memory map with the tables' pages carved out.
#include <BootMemoryMap.h>
#include <OsTables.h>

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include <sys/mman.h>

namespace qv::firmware {
namespace {

template <typename T>
T At(const uint8_t* bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

uint8_t Sum(const uint8_t* bytes, size_t length) {
  return std::accumulate(bytes, bytes + length, uint8_t{0}, [](uint8_t s, uint8_t b) { return uint8_t(s + b); });
}

std::vector<uint8_t> Ssdt(uint32_t length, uint8_t fill) {
  std::vector<uint8_t> t(length, fill);
  std::memcpy(t.data(), "SSDT", 4);
  std::memcpy(t.data() + 4, &length, 4);
  return t;
}

// An area the set is built in: below 4 GiB (MAP_32BIT), where an RSDT can
// point, or wherever the host's heap is.
class Area {
 public:
  Area(size_t size, bool low) : size_(size) {
    data_ = static_cast<uint8_t*>(
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (low ? MAP_32BIT : 0), -1, 0));
  }
  ~Area() { ::munmap(data_, size_); }
  uint8_t* data() const { return data_; }
  // The bytes at a guest address inside the area.
  const uint8_t* At(uint64_t address) const { return data_ + (address - reinterpret_cast<uint64_t>(data_)); }

 private:
  uint8_t* data_;
  size_t size_;
};

TEST(OsTablesTest, RootTablesListThePlatformsThenTheCopiesWithEveryChecksumRight) {
  for (bool low : {true, false}) {
    SCOPED_TRACE(low ? "below 4 GiB" : "host heap");
    Area area(64 * 1024, low);
    ASSERT_NE(area.data(), MAP_FAILED);
    std::vector<std::vector<uint8_t>> tables = {Ssdt(322, 0x11), Ssdt(37, 0x22)};
    InstalledTable installed[2] = {{1, tables[0].data(), tables[0].size(), 0}, {2, tables[1].data(), tables[1].size(), 0}};
    const uint64_t platform[] = {0xFFE20D1, 0xFFE21C5};
    PlatformRoot root{{'B', 'O', 'C', 'H', 'S', ' '}, 0x4350584220202020ull, 1};
    OsTableSet set;
    const char* why = nullptr;
    ASSERT_TRUE(BuildOsTables(root, platform, 2, installed, 2, area.data(), 64 * 1024, &set, &why)) << why;

    const auto* rsdp = area.At(set.rsdp);
    EXPECT_EQ(set.rsdp % 16, 0u);
    EXPECT_EQ(std::memcmp(rsdp, "RSD PTR ", 8), 0);
    EXPECT_EQ(Sum(rsdp, 20), 0);
    EXPECT_EQ(rsdp[15], 2);
    EXPECT_EQ(At<uint32_t>(rsdp, 20), 36u);
    EXPECT_EQ(Sum(rsdp, 36), 0);
    EXPECT_EQ(std::memcmp(rsdp + 9, "BOCHS ", 6), 0);
    EXPECT_EQ(At<uint64_t>(rsdp, 24), set.xsdt);
    EXPECT_EQ(At<uint32_t>(rsdp, 16), low ? static_cast<uint32_t>(set.rsdt) : 0u);

    const auto* xsdt = area.At(set.xsdt);
    ASSERT_EQ(std::memcmp(xsdt, "XSDT", 4), 0);
    ASSERT_EQ(At<uint32_t>(xsdt, 4), 36u + 4 * 8);
    EXPECT_EQ(Sum(xsdt, 36 + 4 * 8), 0);
    EXPECT_EQ(At<uint64_t>(xsdt, 36), platform[0]);
    EXPECT_EQ(At<uint64_t>(xsdt, 44), platform[1]);
    for (size_t i = 0; i < 2; ++i) {
      const auto* copy = area.At(At<uint64_t>(xsdt, 52 + 8 * i));
      EXPECT_EQ(std::vector<uint8_t>(copy, copy + tables[i].size()), tables[i]) << "copy " << i;
    }
    if (low) {
      ASSERT_NE(set.rsdt, 0u);
      const auto* rsdt = area.At(set.rsdt);
      ASSERT_EQ(std::memcmp(rsdt, "RSDT", 4), 0);
      ASSERT_EQ(At<uint32_t>(rsdt, 4), 36u + 4 * 4);
      EXPECT_EQ(Sum(rsdt, 36 + 4 * 4), 0);
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(At<uint32_t>(rsdt, 36 + 4 * i), At<uint64_t>(xsdt, 36 + 8 * i));
    } else {
      EXPECT_EQ(set.rsdt, 0u);  // the host heap lies above 4 GiB: an RSDT cannot point there
    }
    EXPECT_EQ(set.entries, 4u);
  }
}

TEST(OsTablesTest, AnAreaTooSmallForTheTablesOrTheRootIsRefused) {
  std::vector<uint8_t> table = Ssdt(300, 0x33);
  InstalledTable installed[1] = {{1, table.data(), table.size(), 0}};
  PlatformRoot root{{'Q', 'V', 'L', 'N', ' ', ' '}, 0, 1};
  for (size_t size : {size_t{200}, size_t{320}}) {  // the copy does not fit; the root does not
    std::vector<uint8_t> area(size);
    OsTableSet set;
    const char* why = nullptr;
    EXPECT_FALSE(BuildOsTables(root, nullptr, 0, installed, 1, area.data(), area.size(), &set, &why)) << size;
    EXPECT_NE(why, nullptr);
  }
}

TEST(BootMemoryMapTest, CarvingSplitsTheRamRangeThatHoldsIt) {
  const MemoryRange map[] = {{0, 0x9FC00, kRangeMemory}, {0xF0000, 0x10000, kRangeReserved},
                             {0x100000, 0xFEE0000, kRangeMemory}};
  struct Case {
    const char* name;
    uint64_t base, length;
    std::vector<MemoryRange> expected;  // empty: refused
  };
  const Case cases[] = {
      {"inside", 0x1B9000, 0x1000,
       {{0, 0x9FC00, 1}, {0xF0000, 0x10000, 2}, {0x100000, 0xB9000, 1}, {0x1B9000, 0x1000, 3},
        {0x1BA000, 0xFE26000, 1}}},
      {"at the start", 0x100000, 0x2000,
       {{0, 0x9FC00, 1}, {0xF0000, 0x10000, 2}, {0x100000, 0x2000, 3}, {0x102000, 0xFEDE000, 1}}},
      {"at the end", 0xFFDF000, 0x1000,
       {{0, 0x9FC00, 1}, {0xF0000, 0x10000, 2}, {0x100000, 0xFEDF000, 1}, {0xFFDF000, 0x1000, 3}}},
      {"a whole range", 0, 0x9FC00, {{0, 0x9FC00, 3}, {0xF0000, 0x10000, 2}, {0x100000, 0xFEE0000, 1}}},
      {"in reserved memory", 0xF0000, 0x1000, {}},
      {"across two ranges", 0x9F000, 0x2000, {}},
      {"past the end of RAM", 0xFFDF000, 0x2000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRange out[8];
    uint32_t n = CarveMemoryRange(map, 3, c.base, c.length, kRangeAcpi, out, 8);
    ASSERT_EQ(n, c.expected.size());
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].base, c.expected[i].base) << i;
      EXPECT_EQ(out[i].length, c.expected[i].length) << i;
      EXPECT_EQ(out[i].type, c.expected[i].type) << i;
    }
  }
  MemoryRange small[4];
  EXPECT_EQ(CarveMemoryRange(map, 3, 0x1B9000, 0x1000, kRangeAcpi, small, 4), 0u) << "five ranges in room for four";
}

}  // namespace
}  // namespace qv::firmware
