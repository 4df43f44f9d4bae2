// The pool with guards: where buffers lie against their guard pages, the
// guard and freed-page lines the machine unmaps, and the frees it refuses.
#include "CoreFixture.h"

#include <PageProtection.h>
#include <Text/HexText.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace qv::firmware::test {
namespace {

using ::qv::emu::HexAddress;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class GuardedPoolTest : public CoreTest {
 protected:
  UINT8* Allocate(UINTN size) {
    VOID* buffer = nullptr;
    // A failed allocation is recorded without ending the test, and the null pointer goes back to
    // the caller.
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, size, &buffer), EFI_SUCCESS);
    return static_cast<UINT8*>(buffer);
  }
  static uint64_t At(const void* p) { return reinterpret_cast<uint64_t>(p); }
  // The caller word of the latest "call SERVICE CALLER STACK" line.
  static std::string LastCaller() {
    // "call " is five characters, so the search from index 5 finds the space after the service
    // name. In "call FreePool 0x1234 0x5678" that is index 13, and the word from 14 to the next
    // space is 0x1234. At least one call line must be in the report.
    const std::string call = Lines("call").back();
    size_t start = call.find(' ', 5) + 1;
    return call.substr(start, call.find(' ', start) - start);
  }
};

TEST_F(GuardedPoolTest, EachBufferLiesAgainstItsGuardPage) {
  Build();
  SetPoolGuards(true, false);
  struct Case {
    UINTN size;
    uint64_t endGap;  // bytes between the buffer's end and the guard: AllocatePool's 8-byte alignment
  };
  for (Case c : {Case{24, 0}, Case{21, 3}, Case{1, 7}, Case{4096, 0}, Case{4097, 7}, Case{0, 0}}) {
    ReportLines().clear();
    UINT8* buffer = Allocate(c.size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(At(buffer) % 8, 0u) << c.size;
    uint64_t guard = (At(buffer) + c.size + c.endGap + kPageSize - 1) & ~(kPageSize - 1);
    EXPECT_EQ(At(buffer) + c.size + c.endGap, guard) << c.size;
    EXPECT_THAT(Lines("guard"), ElementsAre("guard " + HexAddress(guard) + " 0x1000 pool " + HexAddress(At(buffer))))
        << c.size;
  }

  ResetFirmware();
  Build();
  SetPoolGuards(true, true);
  ReportLines().clear();
  UINT8* buffer = Allocate(21);
  EXPECT_EQ(At(buffer) % kPageSize, 0u) << "with the guard before, the buffer starts its page";
  EXPECT_THAT(Lines("guard"),
              ElementsAre("guard " + HexAddress(At(buffer) - kPageSize) + " 0x1000 pool " + HexAddress(At(buffer))));
}

TEST_F(GuardedPoolTest, AFreedBuffersPagesAreReportedBeforeItsFreeAndNotReusedAtOnce) {
  Build();
  SetPoolGuards(true, false);
  UINT8* first = Allocate(100);
  uint64_t page = At(first) & ~(kPageSize - 1);
  ReportLines().clear();
  EXPECT_EQ(bs->FreePool(first), EFI_SUCCESS);
  EXPECT_THAT(ReportLines(), ElementsAre(StartsWith("call FreePool"),
                                         "guard " + HexAddress(page) + " 0x1000 freed " + HexAddress(At(first)),
                                         "pool-free " + HexAddress(At(first)), StartsWith("return FreePool")));
  UINT8* second = Allocate(100);
  EXPECT_GE(At(second), At(first) + kPageSize) << "a later buffer takes fresh pages, past the freed one's guard";
}

// Both guard placements: a freed buffer's quarantine holds its pages and
// its own guard, before or after them, and never a neighbour's guard.
TEST_F(GuardedPoolTest, FreedPagesAreReusedOnlyAfterTheQuarantineAndMappedAgainFirst) {
  for (bool guardBefore : {false, true}) {
    SCOPED_TRACE(guardBefore ? "guard before" : "guard after");
    ResetFirmware();
    Build();
    SetPoolGuards(true, guardBefore);
    UINT8* keep = Allocate(24);
    // Far more cycles than the pool has pages for guarded buffers (about
    // 512) or the ledger has records (4096).
    constexpr int kCycles = 5000;
    constexpr int kQuarantined = 1024 * 1024 / (2 * kPageSize);  // 24-byte buffers: a page and a guard each
    std::map<uint64_t, int> freedAt;
    int reused = 0;
    for (int i = 0; i < kCycles; ++i) {
      ReportLines().clear();
      UINT8* buffer = Allocate(24);
      ASSERT_NE(buffer, nullptr) << "cycle " << i;
      ASSERT_NE(At(buffer), At(keep));
      uint64_t page = At(buffer) & ~(kPageSize - 1);
      if (auto last = freedAt.find(At(buffer)); last != freedAt.end()) {
        ++reused;
        ASSERT_GT(i - last->second, kQuarantined) << "reused while still in the quarantine, cycle " << i;
        auto unguard = Lines("unguard");
        ASSERT_EQ(unguard.size(), 1u) << "cycle " << i;
        EXPECT_EQ(unguard[0], "unguard " + HexAddress(page) + " 0x1000") << "its own page, not its guard";
        EXPECT_LT(std::find(ReportLines().begin(), ReportLines().end(), unguard[0]) - ReportLines().begin(),
                  std::find_if(ReportLines().begin(), ReportLines().end(),
                               [](const std::string& l) { return l.starts_with("pool-alloc"); }) -
                      ReportLines().begin())
            << "mapped before the firmware fills the page";
      }
      ASSERT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
      freedAt[At(buffer)] = i;
    }
    EXPECT_GT(reused, kCycles / 2);
    EXPECT_LE(PoolBlockCount(), kMaxPoolBlocks);
    EXPECT_TRUE(IsLivePoolBuffer(keep));
  }
}

TEST_F(GuardedPoolTest, AFullPoolTakesTheOldestQuarantinedPagesRatherThanFail) {
  for (bool guardBefore : {false, true}) {
    SCOPED_TRACE(guardBefore ? "guard before" : "guard after");
    ResetFirmware();
    Build();
    SetPoolGuards(true, guardBefore);
    ReportLines().clear();
    std::vector<VOID*> live;
    for (VOID* buffer = nullptr; bs->AllocatePool(EfiBootServicesData, 24, &buffer) == EFI_SUCCESS;) {
      live.push_back(buffer);
    }
    ASSERT_GT(live.size(), 400u);
    // "guard PAGE 0x1000 pool BUFFER": each buffer's own guard page.
    std::map<std::string, std::string> guardOf;
    for (const std::string& line : Lines("guard")) {
      guardOf[line.substr(line.rfind(' ') + 1)] = line.substr(6, line.find(' ', 6) - 6);
    }
    // Far less than the quarantine holds: without an exhausted pool these
    // pages would stay unmapped. Every other one, so each freed buffer has
    // a live neighbour on both sides.
    std::vector<VOID*> freed;
    for (size_t i = live.size() - 20; i < live.size(); i += 2) {
      freed.push_back(live[i]);
    }
    for (VOID* buffer : freed) {
      ASSERT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
    }
    std::vector<std::string> liveGuards;
    for (size_t i = live.size() - 19; i < live.size(); i += 2) {
      liveGuards.push_back(guardOf.at(HexAddress(At(live[i]))));
    }
    for (VOID* expected : freed) {
      ReportLines().clear();
      VOID* buffer = nullptr;
      ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 24, &buffer), EFI_SUCCESS);
      EXPECT_EQ(buffer, expected) << "oldest free first";
      for (const std::string& line : Lines("unguard")) {
        const std::string page = line.substr(8, line.find(' ', 8) - 8);
        EXPECT_EQ(std::count(liveGuards.begin(), liveGuards.end(), page), 0)
            << "a live neighbour's guard mapped: " << line;
      }
    }
    VOID* buffer = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 24, &buffer), EFI_OUT_OF_RESOURCES);
  }
}

TEST_F(GuardedPoolTest, RefusedFreesAndWrittenSlackAreFaultsThatStopTheRun) {
  static int stops;
  stops = 0;
  SetStopHandler([] { ++stops; });
  Build();
  struct Case {
    const char* name;
    bool guardBefore;
    std::function<VOID*(UINT8* buffer)> act;  // returns what is then freed
    const char* kind;
    int64_t offset;  // of the fault's address from the buffer
  };
  const Case cases[] = {
      {"double free", false,
       [&](UINT8* b) {
         bs->FreePool(b);
         return b;
       },
       "double-free", 0},
      {"free inside a buffer", false, [](UINT8* b) { return b + 8; }, "invalid-free", 8},
      {"overrun into the slack", false,
       [](UINT8* b) {
         b[21] = 0;
         return b;
       },
       "heap-overflow", 21},
      {"underrun into the slack", false,
       [](UINT8* b) {
         b[-1] = 0;
         return b;
       },
       "heap-underflow", -1},
      {"overrun, guard before", true,
       [](UINT8* b) {
         b[100] = 0;
         return b;
       },
       "heap-overflow", 100},
  };
  for (const Case& c : cases) {
    SetPoolGuards(true, c.guardBefore);
    UINT8* buffer = Allocate(21);
    VOID* freed = c.act(buffer);
    ReportLines().clear();
    int before = stops;
    EXPECT_EQ(bs->FreePool(freed), EFI_INVALID_PARAMETER) << c.name;
    EXPECT_EQ(stops, before + 1) << c.name;
    auto faults = Lines("pool-fault");
    ASSERT_EQ(faults.size(), 1u) << c.name;
    EXPECT_EQ(faults[0], std::string("pool-fault ") + c.kind + " " + HexAddress(At(buffer) + c.offset) + " " +
                             LastCaller() + " FreePool " + HexAddress(At(buffer)))
        << c.name;
  }
  SetPoolGuards(true, false);
  UINT8* stray = reinterpret_cast<UINT8*>(0x10);
  ReportLines().clear();
  EXPECT_EQ(bs->FreePool(stray), EFI_INVALID_PARAMETER);
  EXPECT_THAT(Lines("pool-fault"), ElementsAre("pool-fault invalid-free 0x10 " + LastCaller() + " FreePool"))
      << "no buffer named";
}

TEST_F(GuardedPoolTest, WrittenSlackOfALiveBufferIsFoundWhenTheEntryReturns) {
  Build();
  SetPoolGuards(true, false);
  UINT8* clean = Allocate(8);
  clean[7] = 1;
  EXPECT_FALSE(PoolLiveSlackFault());
  UINT8* written = Allocate(13);
  written[13] = 1;
  ReportLines().clear();
  EXPECT_TRUE(PoolLiveSlackFault());
  EXPECT_THAT(Lines("pool-fault"), ElementsAre("pool-fault heap-overflow " + HexAddress(At(written) + 13) + " 0x0 - " +
                                               HexAddress(At(written))));
}

TEST_F(GuardedPoolTest, WithoutGuardsNothingChanges) {
  Build();
  UINT8* buffer = Allocate(21);
  // The same write as in the overrun case, but with guards left off the free below succeeds. Byte
  // 21 stays within the 8-byte rounding, so no other buffer is touched.
  buffer[21] = 0;
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(buffer), EFI_INVALID_PARAMETER) << "refused, noted, but no fault";
  EXPECT_TRUE(Lines("guard").empty());
  EXPECT_TRUE(Lines("pool-fault").empty());
  EXPECT_EQ(Lines("note").size(), 1u);
}

}  // namespace
}  // namespace qv::firmware::test
