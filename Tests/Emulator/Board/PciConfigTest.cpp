// Configuration space through mechanism #1 (0xCF8/0xCFC) and the PCI
// Express window at 0x80000000, and the register window of 0:31.1.
#include <gtest/gtest.h>

#include <ostream>

#include <stdexcept>

#include "Tests/Emulator/Board/BoardTestSupport.h"

namespace qv::emu::test {
namespace {

// The identifiers and decode words all differ, so a read that lands on the wrong one of them
// cannot pass by chance. The low byte of the window's base is nonzero to show which bits take part
// in the address.
BoardConfig IdentifiedConfig() {
  BoardConfig config = TestConfig();
  config.hostBridgeVendorId = 0x1111;
  config.hostBridgeDeviceId = 0x2222;
  config.hostBridgeRegisterFC = 0x04;
  config.lpcVendorId = 0x3333;
  config.lpcDeviceId = 0x4444;
  config.lpcDecodeRanges = 0x1010;
  config.lpcDecodeEnables = 0x340B;
  config.registerWindowBar = 0xFE0000F4;
  return config;
}

struct RegisterCase {
  const char* name;
  unsigned device;
  unsigned function;
  unsigned reg;
  unsigned width;
  std::uint32_t expected;
};

void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

class BothMechanisms : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(BothMechanisms, ReachTheSameRegister) {
  const RegisterCase& c = GetParam();
  Board board(IdentifiedConfig());
  // For register 0x83 the address port gets 0x8000F880 and the byte is read at 0xCFC + 3; the
  // window address is 0x800F8083. Both must give 0x34, the top byte of 0x340B1010.
  EXPECT_EQ(Cf8Read(board, 0, c.device, c.function, c.reg, c.width), c.expected);
  EXPECT_EQ(board.MmioRead(WindowAddress(0, c.device, c.function, c.reg), c.width), c.expected);
}

// The expected values are little-endian slices of one register: the dword 0x340B1010 at 0x80 is
// also the word 0x1010 at 0x80 and 0x340B at 0x82. Absent functions read all ones at the width
// asked for.
INSTANTIATE_TEST_SUITE_P(Table, BothMechanisms,
                         ::testing::Values(RegisterCase{"HostBridgeIds", 0, 0, 0x00, 4, 0x22221111},
                                           RegisterCase{"HostBridgeDeviceIdWord", 0, 0, 0x02, 2, 0x2222},
                                           RegisterCase{"HostBridgeRegisterFC", 0, 0, 0xFC, 1, 0x04},
                                           RegisterCase{"LpcIds", 31, 0, 0x00, 4, 0x44443333},
                                           RegisterCase{"LpcDecodeDword", 31, 0, 0x80, 4, 0x340B1010},
                                           RegisterCase{"LpcDecodeRangesWord", 31, 0, 0x80, 2, 0x1010},
                                           RegisterCase{"LpcDecodeEnablesWord", 31, 0, 0x82, 2, 0x340B},
                                           RegisterCase{"LpcDecodeEnablesHighByte", 31, 0, 0x83, 1, 0x34},
                                           RegisterCase{"LpcIsMultiFunction", 31, 0, 0x0E, 1, 0x80},
                                           RegisterCase{"WindowBar", 31, 1, 0x10, 4, 0xFE0000F4},
                                           RegisterCase{"AbsentFunctionDword", 5, 0, 0x00, 4, 0xFFFFFFFF},
                                           RegisterCase{"AbsentFunctionByte", 31, 2, 0x0E, 1, 0xFF}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PciConfig, WriteThroughOneMechanismReadsBackThroughTheOther) {
  Board board(TestConfig());
  // Two word writes must join into one dword, with the word at 0x82 in the upper half.
  board.MmioWrite(WindowAddress(0, 31, 0, 0x80), 2, 0x1010);
  board.MmioWrite(WindowAddress(0, 31, 0, 0x82), 2, 0x340B);
  EXPECT_EQ(Cf8Read(board, 0, 31, 0, 0x80), 0x340B1010u);

  // A byte write changes that byte alone.
  Cf8Write(board, 0, 31, 0, 0x82, 0x00, 1);
  // The 0x0B at 0x82 became 0x00, while 0x34 at 0x83 and the word at 0x80 stayed.
  EXPECT_EQ(board.MmioRead(WindowAddress(0, 31, 0, 0x80), 4), 0x34001010u);
}

TEST(PciConfig, DecodeRegistersKeepOnlyTheirFields) {
  Board board(TestConfig());
  Cf8Write(board, 0, 31, 0, 0x80, 0xFFFFFFFF);
  // The low word keeps the range bits 0x1377 and the high word the enable bits 0x3F0F; other bits
  // written as ones read back as zero.
  EXPECT_EQ(Cf8Read(board, 0, 31, 0, 0x80), 0x3F0F1377u);
}

TEST(PciConfig, DataPortWithoutTheEnableBitReachesNothing) {
  Board board(IdentifiedConfig());
  // This is the address of 0:31.0 register 0x80 without bit 31, so the data port selects no
  // register: the read gives all ones and the write of 0 below is lost.
  board.IoWrite(0xCF8, 4, 0x0000F880);
  EXPECT_EQ(board.IoRead(0xCFC, 4), 0xFFFFFFFFu);
  board.IoWrite(0xCFC, 4, 0);
  EXPECT_EQ(Cf8Read(board, 0, 31, 0, 0x80), 0x340B1010u);
  // The value is the one Cf8Read has just written, with the enable bit set.
  EXPECT_EQ(board.IoRead(0xCF8, 4), 0x8000F880u) << "the address register reads back";
}

TEST(PciConfig, HiddenRegisterWindowFunctionReadsAllOnes) {
  BoardConfig config = TestConfig();
  // An empty base address makes the whole function 0:31.1 absent, not merely its window.
  config.registerWindowBar.reset();
  Board board(config);
  for (const unsigned reg : {0x00u, 0x04u, 0x10u, 0x40u}) {
    EXPECT_EQ(Cf8Read(board, 0, 31, 1, reg), 0xFFFFFFFFu) << "register " << reg;
    EXPECT_EQ(board.MmioRead(WindowAddress(0, 31, 1, reg), 4), 0xFFFFFFFFu) << "register " << reg;
  }
  // Writing a base must not bring the function back; the configuration window stays the one mapped
  // region.
  Cf8Write(board, 0, 31, 1, 0x10, 0xFD000000);
  EXPECT_EQ(Cf8Read(board, 0, 31, 1, 0x10), 0xFFFFFFFFu);
  EXPECT_EQ(board.MmioRegions(), (std::vector<MemoryRegion>{{0x80000000, 0x10000000}}));

  // What the driver then computes: all ones with the low byte cleared.
  const std::uint64_t before = board.UndecodedMmioCount();
  // The 64-bit sum is 0x100EF2670, above 4 GB, and must not wrap into a mapped region. The access
  // reads all ones and is counted as undecoded.
  EXPECT_EQ(board.MmioRead(0xFFFFFF00ull + 0xEF2770, 4), 0xFFFFFFFFu);
  EXPECT_EQ(board.UndecodedMmioCount(), before + 1);
}

TEST(RegisterWindow, HoldsDecodeCopiesAtTheirOffsetsAndNothingElse) {
  BoardConfig config = IdentifiedConfig();
  // The two copies start with different values, so swapped offsets would show.
  config.registerWindowDecodeRangesCopy = 0xFFFFFFFF;
  config.registerWindowDecodeEnablesCopy = 0x0000FFF0;
  Board board(config);
  const std::uint64_t window = 0xFE000000;  // BAR bits 31:8
  EXPECT_EQ(board.MmioRegions(), (std::vector<MemoryRegion>{{0x80000000, 0x10000000}, {window, 0x1000000}}));

  EXPECT_EQ(board.MmioRead(window + 0xEF2770, 4), 0xFFFFFFFFu);
  EXPECT_EQ(board.MmioRead(window + 0xEF2774, 4), 0x0000FFF0u);
  board.MmioWrite(window + 0xEF2770, 4, 0xFFFFFC98);
  board.MmioWrite(window + 0xEF2774, 4, 0x0000FFFB);
  EXPECT_EQ(board.MmioRead(window + 0xEF2770, 4), 0xFFFFFC98u);
  EXPECT_EQ(board.MmioRead(window + 0xEF2774, 2), 0xFFFBu);
  // An 8-byte read spans both copies, with the one at the lower offset in the low half.
  EXPECT_EQ(board.MmioRead(window + 0xEF2770, 8), 0x0000FFFBFFFFFC98ull);

  // Offsets inside the window without a copy drop writes and read 0, yet count as decoded. All
  // ones appear from 0x1000000 on, the first address past the 16 MB window.
  board.MmioWrite(window + 0xEF2778, 4, 0x12345678);
  EXPECT_EQ(board.MmioRead(window + 0xEF2778, 4), 0u);
  EXPECT_EQ(board.MmioRead(window, 4), 0u);
  EXPECT_EQ(board.MmioRead(window + 0xFFFFFC, 4), 0u);
  EXPECT_EQ(board.UndecodedMmioCount(), 0u);
  EXPECT_EQ(board.MmioRead(window + 0x1000000, 4), 0xFFFFFFFFu) << "past the window";
}

TEST(RegisterWindow, BarIsLockedByEarlierFirmware) {
  Board board(IdentifiedConfig());
  // Writing all ones would change an unlocked base address register. The old value must read back,
  // and the unchanged layout version shows that no region moved.
  Cf8Write(board, 0, 31, 1, 0x10, 0xFFFFFFFF);
  EXPECT_EQ(Cf8Read(board, 0, 31, 1, 0x10), 0xFE0000F4u);
  EXPECT_EQ(board.MmioLayoutVersion(), 0u);
}

TEST(PciConfig, ConfigCyclesAreMmioAccessesOnlyThroughTheWindow) {
  Board board(IdentifiedConfig());
  Cf8Read(board, 0, 0, 0, 0xFC, 1);
  board.MmioRead(WindowAddress(0, 0, 0, 0xFC), 1);
  // One Cf8Read takes two port accesses, the address write and the data read, while the same
  // register through the window takes one memory access.
  EXPECT_EQ(board.IoAccessCount(), 2u);
  EXPECT_EQ(board.MmioAccessCount(), 1u);
}

TEST(Board, RejectsUnsupportedWidths) {
  Board board(TestConfig());
  // Width 3 is refused on a port, as is 8, although 8 is accepted for memory-mapped reads, as the
  // last line shows. Its mask keeps the low 16 bits, the host bridge's vendor ID.
  EXPECT_THROW(board.IoRead(0x80, 3), std::invalid_argument);
  EXPECT_THROW(board.IoWrite(0x80, 8, 0), std::invalid_argument);
  EXPECT_THROW(board.MmioRead(0x80000000, 0), std::invalid_argument);
  EXPECT_EQ(board.MmioRead(WindowAddress(0, 0, 0, 0), 8) & 0xFFFF, 0x5156u);
}

}  // namespace
}  // namespace qv::emu::test
