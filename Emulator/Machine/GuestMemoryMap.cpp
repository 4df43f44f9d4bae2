#include <Machine/GuestMemoryMap.h>

#include <Errors/InputError.h>
#include <Machine/Machine.h>
#include <Text/HexText.h>

#include <algorithm>
#include <vector>

namespace qv::emu {

namespace {

constexpr uint64_t kPageSize = 4096;

}  // namespace

// The image's stack and the firmware's variables take most of the guest's
// stores, the scenario none: mapped first, they fill the library's first
// 4 MiB of RAM, which so holds no code (see Cpu::MapRam).
//
// With guards, page 0 is RAM too, as on QEMU, and the firmware's page
// tables keep it from the guest: the processor library looks for RAM
// before it walks the tables, and an access where there is none reaches
// the host before the instruction that made it is known.
void MapGuestRam(Cpu& cpu, const FirmwareBinary& firmware, bool guards) {
  const uint64_t variables = (firmware.base + firmware.bytes.size() + kPageSize - 1) & ~(kPageSize - 1);
  std::vector<Cpu::PageRange> apart = {{MachineMap::kStackBase, MachineMap::kStackTop - MachineMap::kStackBase}};
  if (firmware.arenas > variables) {
    apart.push_back({variables, firmware.arenas - variables});
  }
  apart.push_back({MachineMap::kScenarioBase, MachineMap::kScenarioMaxSize});
  const uint64_t base = guards ? 0 : MachineMap::kRamBase;
  cpu.MapRam(base, MachineMap::kRamTop - base, apart);
}

// The processor maps whole pages, so each range the board claims is
// widened to pages (the board answers open bus beyond its own bytes) and
// ranges sharing a page are mapped once. A range over guest RAM would
// never be reached: the scenario cannot have it.
void MapBoardRanges(Cpu& cpu, const Board& board, const std::filesystem::path& scenarioFile) {
  std::vector<MemoryRegion> pages;
  for (const auto& region : board.MmioRegions()) {
    if (region.base < MachineMap::kRamTop && region.base + region.size > MachineMap::kRamBase) {
      throw InputError(scenarioFile.string() + ": board: memory range " + HexAddress(region.base) + "-" +
                       HexAddress(region.base + region.size - 1) + " overlaps guest RAM " +
                       HexAddress(MachineMap::kRamBase) + "-" + HexAddress(MachineMap::kRamTop - 1));
    }
    const uint64_t first = region.base & ~(kPageSize - 1);
    const uint64_t end = (region.base + region.size + kPageSize - 1) & ~(kPageSize - 1);
    pages.push_back(MemoryRegion{first, end - first});
  }
  std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
  for (size_t i = 0; i < pages.size(); ++i) {
    MemoryRegion merged = pages[i];
    while (i + 1 < pages.size() && pages[i + 1].base <= merged.base + merged.size) {
      merged.size = std::max(merged.base + merged.size, pages[i + 1].base + pages[i + 1].size) - merged.base;
      ++i;
    }
    cpu.MapDevice(merged.base, merged.size);
  }
}

bool IsBoardAddress(const Board& board, uint64_t address) {
  if (address >= MachineMap::kDeviceBase) {
    return true;
  }
  for (const auto& region : board.MmioRegions()) {
    if (address >= region.base && address - region.base < region.size) {
      return true;
    }
  }
  return false;
}

}  // namespace qv::emu
