// The emulated machine's parts wired together: the processor, the board
// and Firmware.bin, in the memory map QEMU has too (GuestMemoryMap). As the
// processor's client it routes: the image's port and memory-mapped accesses
// to the board, each recorded (AccessLog); the firmware's own port writes
// to its channel (FirmwareChannel); breakpoints and watched instructions.
// The boots (Machine.cpp, SnapshotBoots.cpp) put the image and the scenario
// into it and run it; RunCollector reads the result from it.
#pragma once

#include <Board/Board.h>
#include <Cpu/Cpu.h>
#include <Machine/AccessLog.h>
#include <Machine/FirmwareBinary.h>
#include <Machine/FirmwareChannel.h>
#include <Machine/GuestLoad.h>
#include <Machine/Machine.h>
#include <Machine/RunCollector.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::emu {

class MachineWiring final : public CpuClient {
 public:
  // Throws InputError for a firmware binary that does not fit the map or a
  // board the scenario's configuration cannot make.
  MachineWiring(const Scenario& scenario, const MachineOptions& options);

  const MachineOptions& Options() const { return options_; }
  Cpu& Processor() { return cpu_; }
  const Board& BoardNow() const { return *board_; }
  const FirmwareChannel& Channel() const { return channel_; }
  const FirmwareBinary& Firmware() const { return firmware_; }

  // The image and the scenario put into guest memory (LoadGuest).
  const GuestLoad& Load(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath);
  const GuestLoad& Loaded() const { return load_; }
  // Another scenario's encoding for the loaded image (WriteScenario).
  void Reencode(const Scenario& scenario, const std::vector<uint8_t>& image);
  // Firmware.bin started in long mode on the scenario in guest memory,
  // until it exits or, with `until`, just before that instruction.
  CpuStop StartFirmware(const Scenario& scenario, std::optional<uint64_t> until = std::nullopt);

  // Back to the processor's snapshot, with a fresh board, no accesses or
  // breakpoints seen, and the channel as `channel` says.
  void Rewind(const Scenario& scenario, FirmwareChannel::State channel);

  // The run as it stands, for RunCollector.
  MachineRun Run(const Scenario& scenario, const std::string& imagePath) const {
    return MachineRun{scenario, imagePath, load_.image, firmware_,    channel_,
                      *board_,  cpu_,      accesses_,   breakpoints_, options_.guards.on};
  }

  // CpuClient
  void Retired(uint64_t instructions) override { board_->AddGuestInstructions(instructions); }
  uint64_t IoRead(uint16_t port, unsigned width, uint64_t rip) override;
  void IoWrite(uint16_t port, unsigned width, uint64_t value, uint64_t rip) override;
  uint64_t MmioRead(uint64_t address, unsigned width, uint64_t rip) override;
  void MmioWrite(uint64_t address, unsigned width, uint64_t value, uint64_t rip) override;
  void Executing(uint64_t rip, uint64_t rsp, CallRegisters& registers) override;
  void Breakpoint(uint64_t address) override;
  bool IsDeviceAddress(uint64_t address) override;

 private:
  bool InFirmware(uint64_t rip) const { return rip >= firmware_.base && rip < firmware_.end; }
  void Record(uint64_t at, bool port, bool write, unsigned width, uint64_t address, uint64_t value, uint64_t rip) {
    accesses_.Record(TraceEntry{at, port, write, static_cast<uint8_t>(width), address, value, rip});
  }

  MachineOptions options_;
  FirmwareBinary firmware_;
  std::unique_ptr<Board> board_;
  Cpu cpu_;
  FirmwareChannel channel_;
  AccessLog accesses_;
  std::vector<BreakpointHit> breakpoints_;
  GuestLoad load_;
};

}  // namespace qv::emu
