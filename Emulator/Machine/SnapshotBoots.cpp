// The boots repeated on one processor from a snapshot (RepeatedBoot,
// ScenarioBoot). What a snapshot keeps is RAM and the registers
// (Cpu::Snapshot): the firmware's page tables, and so its guards and
// protections, are in RAM and come back with it; the board is made anew
// and the firmware channel put back as it stood. What is not in RAM is the
// processor's write traps on the slack of live pool buffers, which the
// channel lets go at each rewind: so a snapshot is taken only where no
// buffer is live with guards on (FirmwareChannel::Reset checks it).
#include <Errors/InputError.h>
#include <Machine/Machine.h>
#include <Machine/MachineWiring.h>

namespace qv::emu {

namespace {

void RefuseDispatch(const Scenario& scenario) {
  if (scenario.firmware.dispatch) {
    throw InputError("a repeated boot of new scenarios dispatches no volumes");
  }
}

}  // namespace

struct RepeatedBoot::State {
  Scenario scenario;
  std::string imagePath;
  MachineWiring machine;
  FirmwareChannel::State atEntry;
  // The repeated boots measure the image, without guard pages.
  static MachineOptions Unguarded() {
    MachineOptions options;
    options.guards.on = false;
    return options;
  }
  State(const Scenario& s, const std::string& path) : scenario(s), imagePath(path), machine(s, Unguarded()) {}
};

// The firmware runs up to the image's entry, and the machine is kept there.
RepeatedBoot::RepeatedBoot(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath)
    : state_(std::make_unique<State>(scenario, imagePath)) {
  MachineWiring& m = state_->machine;
  const uint64_t entry = m.Load(scenario, image, imagePath).image.entry;
  CpuStop stop = m.StartFirmware(scenario, entry);
  if (stop.kind != StopKind::Returned || stop.rip != entry || m.BoardNow().IoAccessCount() != 0 ||
      m.BoardNow().MmioAccessCount() != 0 || m.BoardNow().NowPicoseconds() != 0) {
    throw InputError("the firmware did not reach the image's entry without touching the board: " + stop.message);
  }
  state_->atEntry = m.Channel().Save();
  m.Processor().Snapshot();
}

RepeatedBoot::~RepeatedBoot() = default;

RunResult RepeatedBoot::Boot() {
  MachineWiring& m = state_->machine;
  m.Rewind(state_->scenario, state_->atEntry);
  CpuStop stop = m.Processor().Resume(RunLimits{state_->scenario.instructionBudget});
  return FinishedRun(m.Run(state_->scenario, state_->imagePath), stop, false);
}

struct ScenarioBoot::State {
  std::string imagePath;
  std::vector<uint8_t> image;
  MachineWiring machine;
  static MachineOptions Guarded(const GuardOptions& guards) {
    MachineOptions options;
    options.guards = guards;
    return options;
  }
  State(const Scenario& s, const std::vector<uint8_t>& i, const std::string& path, const GuardOptions& guards)
      : imagePath(path), image(i), machine(s, Guarded(guards)) {}
};

// The snapshot is taken before the firmware starts (before it reads its
// scenario): each boot writes its scenario's encoding and runs the
// firmware from the beginning, with guard pages as a fresh run has them.
ScenarioBoot::ScenarioBoot(const Scenario& base, const std::vector<uint8_t>& image, const std::string& imagePath,
                           const GuardOptions& guards)
    : state_(std::make_unique<State>(base, image, imagePath, guards)) {
  RefuseDispatch(base);
  state_->machine.Load(base, image, imagePath);
  state_->machine.Processor().Snapshot();
}

ScenarioBoot::~ScenarioBoot() = default;

RunResult ScenarioBoot::Boot(const Scenario& scenario) {
  RefuseDispatch(scenario);
  MachineWiring& m = state_->machine;
  m.Rewind(scenario, FirmwareChannel::State{});
  m.Reencode(scenario, state_->image);
  return FinishedRun(m.Run(scenario, state_->imagePath), m.StartFirmware(scenario), false);
}

void ScenarioBoot::ObserveBlocks(Cpu::BlockObserver observer, void* context) {
  state_->machine.Processor().ObserveBlocks(observer, context);
}

}  // namespace qv::emu
