// The host's memory engine on a processor with RAM and the guest's own page
// tables: a fill, an overlapping move and a sequence of words are done and
// answered 1; every request it must not serve is answered 0 and leaves
// guest memory as it was, so the firmware's own loop then meets the same
// guard pages it always did.
#include <Machine/MemoryEngine.h>

#include <Contract/MemoryRequest.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace qv::emu {
namespace {

using contract::MemoryOperation;
using contract::MemoryRequest;

constexpr uint64_t kRam = 0x100000;
constexpr uint64_t kRamSize = 0x20000;
constexpr uint64_t kData = kRam + 0x1000;     // three pages of data
constexpr uint64_t kGuarded = kRam + 0x4000;  // its page's access set per case
constexpr uint64_t kDataEnd = kRam + 0x10000;
constexpr uint64_t kTables = kDataEnd;           // PML4, PDPT, PD, PT: the first 2 MiB in 4 KiB pages
constexpr uint64_t kCode = kTables + 0x4000;     // turns paging on
constexpr uint64_t kPresent = 1, kWritable = 2;  // page-table entry bits (Intel SDM Vol. 3A, 4.5)

class IdleClient : public CpuClient {
 public:
  void Retired(uint64_t) override {}
  uint64_t IoRead(uint16_t, unsigned, uint64_t) override { return 0; }
  void IoWrite(uint16_t, unsigned, uint64_t, uint64_t) override {}
  uint64_t MmioRead(uint64_t, unsigned, uint64_t) override { return 0; }
  void MmioWrite(uint64_t, unsigned, uint64_t, uint64_t) override {}
  void Breakpoint(uint64_t) override {}
  bool IsDeviceAddress(uint64_t) override { return false; }
};

class MemoryEngineTest : public ::testing::Test {
 protected:
  MemoryEngineTest() : cpu_(client_) {
    cpu_.MapRam(kRam, kRamSize);
    std::vector<uint8_t> pattern(kDataEnd - kData);
    std::iota(pattern.begin(), pattern.end(), uint8_t{1});
    cpu_.Write(kData, pattern);
  }

  // Serves one request and gives its answer, as the firmware reads it.
  uint64_t Serve(MemoryOperation operation, uint64_t destination, uint64_t source, uint64_t length,
                 uint64_t step = 0) {
    return DoMemoryRequest(cpu_, MemoryRequest{operation, destination, source, length, step, 0}) ? 1 : 0;
  }

  std::vector<uint8_t> Data() { return cpu_.ReadBytes(kData, kDataEnd - kData); }

  // The entry of the page at `address` in the page table.
  uint64_t Entry(uint64_t address) { return kTables + 0x3000 + 8 * ((address >> 12) & 511); }

  // Identity-mapped RAM, every page present and writable, and paging on
  // (CR3, CR4.PAE, EFER.LME, CR0.PG) as the firmware turns it on.
  void TurnPagingOn() {
    cpu_.Store<uint64_t>(kTables, (kTables + 0x1000) | kPresent | kWritable);
    cpu_.Store<uint64_t>(kTables + 0x1000, (kTables + 0x2000) | kPresent | kWritable);
    cpu_.Store<uint64_t>(kTables + 0x2000, (kTables + 0x3000) | kPresent | kWritable);
    for (uint64_t page = kRam; page < kRam + kRamSize; page += 0x1000) {
      cpu_.Store<uint64_t>(Entry(page), page | kPresent | kWritable);
    }
    const std::vector<uint8_t> code = {
        0x0F, 0x22, 0xDF,              // mov cr3, rdi
        0x0F, 0x20, 0xE0,              // mov rax, cr4
        0x48, 0x83, 0xC8, 0x20,        // or rax, CR4.PAE
        0x0F, 0x22, 0xE0,              // mov cr4, rax
        0xB9, 0x80, 0x00, 0x00, 0xC0,  // mov ecx, IA32_EFER
        0x0F, 0x32,                    // rdmsr
        0x0D, 0x00, 0x01, 0x00, 0x00,  // or eax, EFER.LME
        0x0F, 0x30,                    // wrmsr
        0x0F, 0x20, 0xC0,              // mov rax, cr0
        0x48, 0x83, 0xC8, 0x01,        // or rax, CR0.PE
        0x48, 0x0F, 0xBA, 0xE8, 0x1F,  // bts rax, 31 (CR0.PG)
        0x0F, 0x22, 0xC0,              // mov cr0, rax
        0xF4,                          // hlt: where the run stops
    };
    cpu_.Write(kCode, code);
    CpuStop stop = cpu_.Start(kCode, {kTables}, RunLimits{1000}, kCode + code.size() - 1);
    ASSERT_EQ(stop.kind, StopKind::Returned) << stop.message;
  }

  IdleClient client_;
  Cpu cpu_;
};

TEST_F(MemoryEngineTest, FillsMovesAndCountsLikeTheFirmwaresLoops) {
  std::vector<uint8_t> expected = Data();
  std::fill_n(expected.begin() + 0x10, 0x300, uint8_t{0xCB});
  EXPECT_EQ(Serve(MemoryOperation::kFill, kData + 0x10, 0xCB, 0x300), 1u);
  EXPECT_EQ(Data(), expected);

  // Overlapping, the destination above the source: memmove's result.
  std::vector<uint8_t> moved(expected.begin() + 0x100, expected.begin() + 0x100 + 0x500);
  std::copy(moved.begin(), moved.end(), expected.begin() + 0x180);
  EXPECT_EQ(Serve(MemoryOperation::kMove, kData + 0x180, kData + 0x100, 0x500), 1u);
  EXPECT_EQ(Data(), expected);

  // A page table's entries: each word `step` more than the one before, the
  // last one wrapping past 2^64 as the firmware's own addition does.
  const uint64_t first = ~uint64_t{0} - 0x2000 * 3 + 0x63;
  for (uint64_t i = 0; i < 5; ++i) {
    const uint64_t word = first + i * 0x2000;
    std::memcpy(expected.data() + 0x808 + 8 * i, &word, sizeof word);
  }
  EXPECT_EQ(Serve(MemoryOperation::kSequence, kData + 0x808, first, 5 * 8, 0x2000), 1u);
  EXPECT_EQ(Data(), expected);
}

TEST_F(MemoryEngineTest, DeclinesWhatItMustNotServeAndTouchesNothing) {
  struct Case {
    const char* what;
    MemoryOperation operation;
    uint64_t destination, source, length;
    unsigned guardAccess;  // what kGuarded's page lets the guest do
  };
  const Case cases[] = {
      {"no bytes", MemoryOperation::kFill, kData, 0xCB, 0, kCpuRead | kCpuWrite},
      {"a fill value above a byte", MemoryOperation::kFill, kData, 0x1CB, 0x300, kCpuRead | kCpuWrite},
      {"an unknown operation", MemoryOperation{7}, kData, kData + 0x800, 0x300, kCpuRead | kCpuWrite},
      {"past the end of RAM", MemoryOperation::kFill, kRam + kRamSize - 0x100, 0xCB, 0x300, kCpuRead | kCpuWrite},
      {"wrapping round the address space", MemoryOperation::kFill, ~uint64_t{0} - 0x10, 0xCB, 0x300,
       kCpuRead | kCpuWrite},
      {"longer than any RAM", MemoryOperation::kFill, kData, 0xCB, ~uint64_t{0}, kCpuRead | kCpuWrite},
      {"a fill reaching a read-only page", MemoryOperation::kFill, kGuarded - 0x100, 0xCB, 0x300, kCpuRead},
      {"a move into a guard page", MemoryOperation::kMove, kGuarded, kData, 0x300, 0},
      {"a move out of a guard page", MemoryOperation::kMove, kData, kGuarded, 0x300, 0},
      {"a sequence of a part word", MemoryOperation::kSequence, kData, 0x1003, 0x1004, kCpuRead | kCpuWrite},
      {"a sequence reaching a read-only page", MemoryOperation::kSequence, kGuarded - 0x100, 0x1003, 0x200, kCpuRead},
  };
  TurnPagingOn();
  // With the page writable the same fill is served: the tables hold.
  ASSERT_EQ(Serve(MemoryOperation::kFill, kGuarded - 0x100, 0xCB, 0x300), 1u);
  for (const Case& c : cases) {
    std::vector<uint8_t> before = Data();
    cpu_.Store<uint64_t>(Entry(kGuarded), kGuarded | (c.guardAccess == 0 ? 0 : kPresent) |
                                              ((c.guardAccess & kCpuWrite) != 0 ? kWritable : 0));
    EXPECT_EQ(Serve(c.operation, c.destination, c.source, c.length), 0u) << c.what;
    cpu_.Store<uint64_t>(Entry(kGuarded), kGuarded | kPresent | kWritable);
    EXPECT_EQ(Data(), before) << c.what;
  }
}

}  // namespace
}  // namespace qv::emu
