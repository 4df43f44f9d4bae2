// MachineMap laid onto the processor: guest RAM, and the ranges the board
// claims as device ranges.
#pragma once

#include <Board/Board.h>
#include <Cpu/Cpu.h>
#include <Machine/FirmwareBinary.h>

#include <cstdint>
#include <filesystem>

namespace qv::emu {

// Guest RAM, from page 0 with guards (else from MachineMap::kRamBase).
void MapGuestRam(Cpu& cpu, const FirmwareBinary& firmware, bool guards);

// Each memory range the board claims, as device pages. Throws InputError
// (naming `scenarioFile`) for a range over guest RAM.
void MapBoardRanges(Cpu& cpu, const Board& board, const std::filesystem::path& scenarioFile);

// Whether an address the processor found unmapped belongs to the board.
bool IsBoardAddress(const Board& board, uint64_t address);

}  // namespace qv::emu
