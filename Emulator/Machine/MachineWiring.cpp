/*
 * Builds the emulated machine and carries each processor event to the part that handles it.
 * Construction loads the firmware, makes the board, maps memory and writes the firmware in; Load
 * then places the image and scenario, and StartFirmware runs from the firmware's entry. Accesses
 * come back through the CpuClient overrides, which stamp them with the board's clock, log them and
 * pass them to the board, except firmware port writes, which go to the channel. To run again,
 * Rewind comes first, then Reencode if the scenario changed, since StartFirmware passes on the
 * byte count the last encoding left in load_.
 */
#include <Machine/MachineWiring.h>

#include <Contract/ScenarioFormat.h>
#include <Errors/InputError.h>
#include <Machine/GuestMemoryMap.h>
#include <Machine/Paths.h>
#include <Text/HexText.h>

#include <stdexcept>

namespace qv::emu {

namespace {

static_assert(MachineMap::kStackTop - MachineMap::kStackBase == contract::scenario::kImageStackBytes);

// A configuration the board's constructor rejects becomes an InputError with the same text; other
// exceptions pass through unchanged.
std::unique_ptr<Board> MakeBoard(const BoardConfig& config) {
  try {
    return std::make_unique<Board>(config);
  } catch (const std::invalid_argument& e) {
    throw InputError(e.what());
  }
}

}  // namespace

MachineWiring::MachineWiring(const Scenario& scenario, const MachineOptions& options)
    : options_(options),
      firmware_(
          LoadFirmwareBinary(options.firmware.empty() ? FirmwarePath() : options.firmware, MachineMap::kFirmwareBase)),
      board_(MakeBoard(scenario.board)),
      cpu_(*this),
      channel_(cpu_, /*serveMemory=*/options.debugger == nullptr, /*trapSlack=*/options.guards.on),
      accesses_(options.trace, options.debugger != nullptr, scenario.traceLimit) {
  if (firmware_.end > MachineMap::kScenarioBase) {
    throw InputError("the firmware binary's memory (to " + HexAddress(firmware_.end) + ") overlaps the scenario at " +
                     HexAddress(MachineMap::kScenarioBase));
  }
  MapGuestRam(cpu_, firmware_, options_.guards.on);
  MapBoardRanges(cpu_, *board_, scenario.file);
  cpu_.Write(firmware_.base, firmware_.bytes);
  cpu_.TrustCode(firmware_.base, firmware_.base + firmware_.bytes.size());
}

const GuestLoad& MachineWiring::Load(const Scenario& scenario, const std::vector<uint8_t>& image,
                                     const std::string& imagePath) {
  load_ = LoadGuest(cpu_, scenario, image, imagePath, options_.guards, options_.coverage);
  return load_;
}

void MachineWiring::Reencode(const Scenario& scenario, const std::vector<uint8_t>& image) {
  // Needs an earlier Load, whose image base the encoding is made for.
  load_.scenarioBytes = WriteScenario(cpu_, scenario, image, load_.image.base, options_.guards);
}

CpuStop MachineWiring::StartFirmware(const Scenario& scenario, std::optional<uint64_t> until) {
  return cpu_.Start(firmware_.entry, {MachineMap::kScenarioBase, load_.scenarioBytes},
                    RunLimits{scenario.instructionBudget}, until);
}

// Needs a snapshot taken earlier on cpu_. The old board is destroyed here, so a reference from
// BoardNow() or a MachineRun made before the rewind must not be used after it.
void MachineWiring::Rewind(const Scenario& scenario, FirmwareChannel::State channel) {
  cpu_.Restore();
  board_ = MakeBoard(scenario.board);
  channel_.Reset(std::move(channel));
  breakpoints_.clear();
  accesses_.Clear(scenario.traceLimit);
}

uint64_t MachineWiring::IoRead(uint16_t port, unsigned width, uint64_t rip) {
  // Taken before the board acts, so the entry holds the time the access began even if handling it
  // moves the clock.
  uint64_t at = board_->NowPicoseconds();
  uint64_t value = board_->IoRead(port, width);
  Record(at, true, false, width, port, value, rip);
  return value;
}

void MachineWiring::IoWrite(uint16_t port, unsigned width, uint64_t value, uint64_t rip) {
  // Firmware port writes are neither logged nor seen by the board. IoRead makes no such split.
  if (InFirmware(rip)) {
    channel_.Write(port, value, board_->NowPicoseconds());
    return;
  }
  Record(board_->NowPicoseconds(), true, true, width, port, value, rip);
  board_->IoWrite(port, width, value);
}

uint64_t MachineWiring::MmioRead(uint64_t address, unsigned width, uint64_t rip) {
  uint64_t at = board_->NowPicoseconds();
  uint64_t value = board_->MmioRead(address, width);
  Record(at, false, false, width, address, value, rip);
  return value;
}

void MachineWiring::MmioWrite(uint64_t address, unsigned width, uint64_t value, uint64_t rip) {
  Record(board_->NowPicoseconds(), false, true, width, address, value, rip);
  board_->MmioWrite(address, width, value);
}

void MachineWiring::Executing(uint64_t rip, uint64_t rsp, CallRegisters& registers) {
  options_.watcher->Executing(rip, rsp, registers, cpu_, board_->NowPicoseconds());
}

void MachineWiring::Breakpoint(uint64_t address) {
  breakpoints_.push_back(BreakpointHit{address, board_->NowPicoseconds()});
}

bool MachineWiring::IsDeviceAddress(uint64_t address) { return IsBoardAddress(*board_, address); }

}  // namespace qv::emu
