// The one place that turns a run of the emulated machine into its result:
// the firmware's report read against how the processor stopped, the board
// as the run left it, the processor's counts, the accesses seen.
#pragma once

#include <Board/Board.h>
#include <Cpu/Cpu.h>
#include <Loader/ImageLoader.h>
#include <Machine/AccessLog.h>
#include <Machine/FirmwareBinary.h>
#include <Machine/FirmwareChannel.h>
#include <Report/RunResult.h>
#include <Scenario/Scenario.h>

#include <string>
#include <vector>

namespace qv::emu {

// What a run is read from, as it stands.
struct MachineRun {
  const Scenario& scenario;
  const std::string& imagePath;
  const LoadedImageInfo& image;
  const FirmwareBinary& firmware;
  const FirmwareChannel& channel;
  const Board& board;
  const Cpu& cpu;
  const AccessLog& accesses;
  const std::vector<BreakpointHit>& breakpoints;
  bool guards;
};

// The run as far as it has come: at its end, or for a debugger mid-run.
RunResult RunSoFar(const MachineRun& run, const CpuStop& stop);

// The run at its end, with the image loader's warning and, with
// `coverage`, the image's instructions and branches that ran. Throws
// InputError when the firmware refused the run.
RunResult FinishedRun(const MachineRun& run, const CpuStop& stop, bool coverage);

}  // namespace qv::emu
