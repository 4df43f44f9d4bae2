// AllocatePages and FreePages: the statuses their contract gives for each
// kind of argument, with guards and without, and the guard pages and
// refused frees of page buffers.
#include "CoreFixture.h"

#include <PageProtection.h>
#include <Text/HexText.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <functional>

namespace qv::firmware::test {
namespace {

using ::qv::emu::HexAddress;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

class PageServicesTest : public CoreTest {
 protected:
  // The buffer of `pages` pages AllocateAnyPages gives, or 0.
  uint64_t Pages(UINTN pages) {
    EFI_PHYSICAL_ADDRESS memory = 0;
    return bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, &memory) == EFI_SUCCESS ? memory : 0;
  }
  // The page buffer at an address AllocatePages gave, as a driver uses it.
  static UINT8* At(uint64_t address) {
    return reinterpret_cast<UINT8*>(address);  // NOLINT(performance-no-int-to-ptr): the service's contract
  }
  EFI_STATUS Allocate(EFI_ALLOCATE_TYPE type, UINT32 memoryType, UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
    return bs->AllocatePages(type, static_cast<EFI_MEMORY_TYPE>(memoryType), pages, memory);
  }
};

TEST_F(PageServicesTest, AllocatePagesAnswersEachArgumentAsItsContractSays) {
  struct Case {
    const char* name;
    EFI_ALLOCATE_TYPE type;
    UINT32 memoryType;
    UINTN pages;
    // *Memory on input, from a live one-page buffer at `live` (0: none).
    std::function<uint64_t(uint64_t live)> address;
    EFI_STATUS status;
  };
  const auto none = [](uint64_t) { return uint64_t{0}; };
  const Case cases[] = {
      {"any pages", AllocateAnyPages, EfiBootServicesData, 3, none, EFI_SUCCESS},
      {"an OEM memory type", AllocateAnyPages, 0x70000000, 1, none, EFI_SUCCESS},
      {"an OS memory type", AllocateAnyPages, 0x80000000, 1, none, EFI_SUCCESS},
      {"no such allocate type", MaxAllocateType, EfiBootServicesData, 1, none, EFI_INVALID_PARAMETER},
      {"past the defined memory types", AllocateAnyPages, EfiMaxMemoryType, 1, none, EFI_INVALID_PARAMETER},
      {"below the OEM types", AllocateAnyPages, 0x6FFFFFFF, 1, none, EFI_INVALID_PARAMETER},
      {"persistent memory", AllocateAnyPages, EfiPersistentMemory, 1, none, EFI_INVALID_PARAMETER},
      {"no pages", AllocateAnyPages, EfiBootServicesData, 0, none, EFI_OUT_OF_RESOURCES},
      {"more than the pool", AllocateAnyPages, EfiBootServicesData, 1024 * 1024, none, EFI_OUT_OF_RESOURCES},
      {"a count whose bytes overflow", AllocateAnyPages, EfiBootServicesData, UINTN{1} << 60, none,
       EFI_OUT_OF_RESOURCES},
      {"at or below the top of memory", AllocateMaxAddress, EfiBootServicesData, 2,
       [](uint64_t) { return ~uint64_t{0}; }, EFI_SUCCESS},
      {"at or below a free page's end", AllocateMaxAddress, EfiBootServicesData, 1,
       [](uint64_t live) { return live + 64 * kPageSize - 1; }, EFI_SUCCESS},
      {"below every free page", AllocateMaxAddress, EfiBootServicesData, 1, [](uint64_t live) { return live; },
       EFI_NOT_FOUND},
      {"at a free page", AllocateAddress, EfiBootServicesData, 2, [](uint64_t live) { return live + 64 * kPageSize; },
       EFI_SUCCESS},
      {"at a page in use", AllocateAddress, EfiBootServicesData, 1, [](uint64_t live) { return live; }, EFI_NOT_FOUND},
      {"at an address that is no page", AllocateAddress, EfiBootServicesData, 1,
       [](uint64_t live) { return live + 64 * kPageSize + 8; }, EFI_NOT_FOUND},
      {"at page 0", AllocateAddress, EfiBootServicesData, 1, none, EFI_NOT_FOUND},
      {"at an address outside the pool", AllocateAddress, EfiBootServicesData, 1,
       [](uint64_t) { return uint64_t{0xFFFF0000}; }, EFI_NOT_FOUND},
  };
  for (bool guards : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (guards ? ", guards" : ""));
      ResetFirmware();
      Build();
      SetPoolGuards(guards, false);
      const uint64_t live = Pages(1);
      ASSERT_NE(live, 0u);
      EFI_PHYSICAL_ADDRESS memory = c.address(live);
      const EFI_PHYSICAL_ADDRESS asked = memory;
      EXPECT_EQ(Allocate(c.type, c.memoryType, c.pages, &memory), c.status);
      if (c.status != EFI_SUCCESS) {
        EXPECT_EQ(memory, asked) << "left alone";
        continue;
      }
      EXPECT_EQ(memory % kPageSize, 0u);
      if (c.type == AllocateAddress) {
        EXPECT_EQ(memory, asked);
      }
      if (c.type == AllocateMaxAddress) {
        EXPECT_LE(memory + c.pages * kPageSize - 1, asked);
      }
      EXPECT_EQ(At(memory)[c.pages * kPageSize - 1], 0xAF) << "page contents are not zero";
      EXPECT_EQ(bs->FreePages(memory, c.pages), EFI_SUCCESS);
    }
  }
  EXPECT_EQ(Allocate(AllocateAnyPages, EfiBootServicesData, 1, nullptr), EFI_INVALID_PARAMETER) << "no Memory";
}

TEST_F(PageServicesTest, FreePagesFreesOnlyWhatAllocatePagesMadeWithItsCount) {
  Build();
  const uint64_t pages = Pages(2);
  ASSERT_NE(pages, 0u);
  VOID* pool = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 24, &pool), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(pages + 8, 2), EFI_INVALID_PARAMETER) << "no page address";
  EXPECT_EQ(bs->FreePages(pages, 1), EFI_INVALID_PARAMETER) << "fewer pages than it has";
  EXPECT_EQ(bs->FreePages(pages, 3), EFI_INVALID_PARAMETER) << "more pages than it has";
  EXPECT_EQ(bs->FreePages(pages, UINTN{1} << 60), EFI_INVALID_PARAMETER) << "a count whose bytes overflow";
  EXPECT_EQ(bs->FreePages(pages + kPageSize, 1), EFI_NOT_FOUND) << "inside it";
  EXPECT_EQ(bs->FreePages(reinterpret_cast<uint64_t>(pool) & ~(kPageSize - 1), 1), EFI_NOT_FOUND)
      << "a pool buffer's page";
  EXPECT_EQ(bs->FreePool(At(pages)), EFI_INVALID_PARAMETER) << "FreePool of pages";
  EXPECT_EQ(bs->FreePages(pages, 2), EFI_SUCCESS) << "refused frees kept it";
  EXPECT_EQ(bs->FreePages(pages, 2), EFI_NOT_FOUND) << "freed already";
  EXPECT_EQ(bs->FreePool(pool), EFI_SUCCESS);
  EXPECT_EQ(PoolUsage().allocations, 2u);
  EXPECT_EQ(PoolUsage().peakBytes, 2 * kPageSize + 24);
  EXPECT_THAT(Lines("pool-alloc"), ElementsAre(StartsWith("pool-alloc " + HexAddress(pages) + " 8192 AllocatePages "),
                                               StartsWith("pool-alloc")));
}

TEST_F(PageServicesTest, WithGuardsEachPageBufferLiesBetweenTwoGuardsAndRefusedFreesAreFaults) {
  static int stops;
  stops = 0;
  SetStopHandler([] { ++stops; });
  for (bool guardBefore : {false, true}) {
    SCOPED_TRACE(guardBefore ? "guard before" : "guard after");
    ResetFirmware();
    Build();
    SetPoolGuards(true, guardBefore);
    ReportLines().clear();
    const uint64_t pages = Pages(2);
    ASSERT_NE(pages, 0u);
    // Whole pages leave no slack to check, so a guard on each side, whichever side the pool's go.
    EXPECT_THAT(Lines("guard"),
                ElementsAre("guard " + HexAddress(pages - kPageSize) + " 0x1000 pool " + HexAddress(pages),
                            "guard " + HexAddress(pages + 2 * kPageSize) + " 0x1000 pool " + HexAddress(pages)));
    ReportLines().clear();
    EXPECT_EQ(bs->FreePages(pages, 2), EFI_SUCCESS);
    EXPECT_THAT(Lines("guard"), ElementsAre("guard " + HexAddress(pages) + " 0x2000 freed " + HexAddress(pages)))
        << "its pages unmapped";
    EXPECT_NE(Pages(2), pages) << "and quarantined";

    const uint64_t live = Pages(2);
    struct Case {
      const char* name;
      std::function<EFI_STATUS()> free;
      EFI_STATUS status;
      std::string fault;  // the pool-fault line: KIND ADDRESS, then the caller,
      std::string named;  // then SERVICE [BUFFER]
    };
    const Case refused[] = {
        {"FreePages twice", [&] { return bs->FreePages(pages, 2); }, EFI_NOT_FOUND, "double-free " + HexAddress(pages),
         "FreePages " + HexAddress(pages)},
        {"FreePages inside a page buffer", [&] { return bs->FreePages(live + kPageSize, 1); }, EFI_NOT_FOUND,
         "invalid-free " + HexAddress(live + kPageSize), "FreePages " + HexAddress(live)},
        {"FreePages of no buffer", [&] { return bs->FreePages(0x1000, 1); }, EFI_NOT_FOUND, "invalid-free 0x1000",
         "FreePages"},
        {"FreePool of a page buffer", [&] { return bs->FreePool(At(live)); }, EFI_INVALID_PARAMETER,
         "invalid-free " + HexAddress(live), "FreePool " + HexAddress(live)},
    };
    for (const Case& c : refused) {
      ReportLines().clear();
      const int before = stops;
      EXPECT_EQ(c.free(), c.status) << c.name;
      EXPECT_EQ(stops, before + 1) << c.name;
      EXPECT_THAT(Lines("pool-fault"),
                  ElementsAre(AllOf(StartsWith("pool-fault " + c.fault + " 0x"), EndsWith(" " + c.named))))
          << c.name;
    }
    EXPECT_EQ(bs->FreePages(live, 3), EFI_INVALID_PARAMETER) << "a wrong count is no fault";
    EXPECT_EQ(bs->FreePages(live, 2), EFI_SUCCESS) << "refused frees kept it";
  }
}

}  // namespace
}  // namespace qv::firmware::test
