// One boot on a fresh machine, followed as the options ask (a code watcher,
// a debugger, the trace, coverage, the processor's census).
#include <Machine/Machine.h>

#include <Machine/MachineWiring.h>

namespace qv::emu {

namespace {

RunResult Run(MachineWiring& machine, const Scenario& scenario, const std::vector<uint8_t>& image,
              const std::string& imagePath, const MachineOptions& options) {
  const LoadedImageInfo loaded = machine.Load(scenario, image, imagePath).image;
  Cpu& cpu = machine.Processor();
  if (options.watcher != nullptr) {
    options.watcher->ImageLoaded(loaded.base, loaded.size);
    cpu.WatchCode(loaded.base, loaded.base + loaded.size);
  }
  if (options.debugger != nullptr) {
    options.debugger->Attach(cpu, {loaded.base, loaded.size, loaded.entry, loaded.preferredBase}, [&] {
      return RunSoFar(machine.Run(scenario, imagePath), CpuStop{StopKind::Fault, 0, 0, "running", {}});
    });
  }
  if (options.census != nullptr && options.fullCensus) {
    cpu.TakeCensus();
  }
  const CpuStop stop = machine.StartFirmware(scenario);
  if (options.census != nullptr) {
    *options.census = cpu.Figures();
  }
  return FinishedRun(machine.Run(scenario, imagePath), stop, options.coverage);
}

}  // namespace

RunResult RunMachine(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath,
                     const MachineOptions& options) {
  if (options.lastInProcess) {
    static MachineWiring* left = nullptr;  // reachable to the end, so no leak to report
    delete left;
    left = nullptr;
    left = new MachineWiring(scenario, options);
    return Run(*left, scenario, image, imagePath, options);
  }
  MachineWiring machine(scenario, options);
  return Run(machine, scenario, image, imagePath, options);
}

}  // namespace qv::emu
