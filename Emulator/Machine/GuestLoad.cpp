/*
 * Prepares guest memory for a boot and sets what the processor measures. LoadGuest plans the
 * dispatch if there is one, loads the image, encodes the scenario with the base the image got, and
 * then marks the address ranges to count. WriteScenario repeats just the encoding step for an
 * image already placed. Both go through Encode, which refuses a blob larger than the scenario area
 * before any of it is written.
 */
#include <Machine/GuestLoad.h>

#include <Contract/EntryCall.h>
#include <Errors/InputError.h>
#include <Firmware/DispatchPlan.h>
#include <Machine/Machine.h>

#include <optional>

namespace qv::emu {

namespace {

std::vector<uint8_t> Encode(const Scenario& scenario, const std::vector<uint8_t>& image, uint64_t imageBase,
                            const std::optional<DispatchPlan>& plan, const GuardOptions& guards) {
  FirmwareRunInputs inputs;
  inputs.dispatch = plan;
  inputs.platform = FirmwarePlatform::kEmulatedBoard;
  inputs.config = &scenario.firmware;
  inputs.image = &image;
  inputs.imageBase = imageBase;
  inputs.imageStackTop = MachineMap::kStackTop;
  inputs.guards = guards;
  std::vector<uint8_t> blob = EncodeScenario(inputs);
  if (blob.size() > MachineMap::kScenarioMaxSize) {
    throw InputError(scenario.file.string() + ": the scenario's volumes and image (" + std::to_string(blob.size()) +
                     " bytes) do not fit the machine's " + std::to_string(MachineMap::kScenarioMaxSize) +
                     "-byte scenario area");
  }
  return blob;
}

}  // namespace

GuestLoad LoadGuest(Cpu& cpu, const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath,
                    const GuardOptions& guards, bool coverage) {
  std::optional<DispatchPlan> plan;
  if (scenario.firmware.dispatch) {
    plan = PlanDispatch(scenario.firmware, image, MachineMap::kImageBase, MachineMap::kImageMaxSize);
  }
  // In a dispatch run the subject is the image under test, and the plan has already given it a
  // place among the drivers.
  const uint64_t imageBase = plan ? plan->bases[plan->subject] : MachineMap::kImageBase;
  GuestLoad load;
  load.image = LoadImage(image, imagePath, cpu, imageBase, MachineMap::kImageAlternateBase, MachineMap::kImageMaxSize);
  if (plan) {
    // LoadImage may have settled on another base than the planned one. The plan must carry the
    // real base before it is encoded, or the firmware would be told a different address.
    plan->bases[plan->subject] = load.image.base;
  }
  std::vector<uint8_t> blob = Encode(scenario, image, load.image.base, plan, guards);
  cpu.Write(MachineMap::kScenarioBase, blob);
  load.scenarioBytes = blob.size();
  cpu.CountInstructionsIn(load.image.base, load.image.base + load.image.size);
  if (plan) {
    for (size_t i = 0; i < plan->bases.size(); ++i) {
      // The subject's range was added above, and an entry with base 0 gets no range.
      if (i != plan->subject && plan->bases[i] != 0) {
        cpu.CountInstructionsIn(plan->bases[i], plan->bases[i] + plan->sizes[i]);
      }
    }
  }
  if (coverage) {
    cpu.RecordBlocks();
  }
  cpu.SetStackReference(contract::EntryStackPointer(MachineMap::kStackTop));
  return load;
}

uint64_t WriteScenario(Cpu& cpu, const Scenario& scenario, const std::vector<uint8_t>& image, uint64_t imageBase,
                       const GuardOptions& guards) {
  std::vector<uint8_t> blob = Encode(scenario, image, imageBase, std::nullopt, guards);
  // Writes blob.size() bytes and no more: after a longer scenario, the old tail stays in memory
  // behind the new one.
  cpu.Write(MachineMap::kScenarioBase, blob);
  return blob.size();
}

}  // namespace qv::emu
