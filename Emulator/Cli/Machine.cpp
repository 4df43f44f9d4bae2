/*
 * Wires a processor, a board and a firmware into one machine, runs an image's entry on it and
 * gathers the outcome in a RunResult. While the guest runs, the processor calls back into the
 * machine, which passes port and memory accesses to the board and service calls to the firmware,
 * and records accesses if tracing is on. The board's clock stamps these records. RunMachine builds
 * a new machine for each call, so runs share no state through it.
 */
#include <Cli/Machine.h>

#include <Cpu/Cpu.h>
#include <Firmware/Firmware.h>
#include <Loader/ImageLoader.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace qv::emu {

namespace {

class Machine final : public CpuClient {
 public:
  // The board is built before the processor is handed *this, since the callbacks use it. The
  // firmware comes last, in the body, once RAM and the device ranges are mapped, so no guest code
  // may run before the constructor ends.
  Machine(const Scenario& scenario, const MachineOptions& options)
      : options_(options), traceLimit_(scenario.traceLimit), board_(MakeBoard(scenario.board)), cpu_(*this) {
    // One block covers everything from 0x1000 up to the stack top at 0x02100000, which is
    // 0x20FF000 bytes. Page 0 lies outside it.
    cpu_.MapRam(MachineMap::kRamBase, MachineMap::kStackTop - MachineMap::kRamBase);
    MapBoardRegions(scenario);
    firmware_ = std::make_unique<Firmware>(cpu_, scenario.firmware);
    const FirmwareLayout& layout = firmware_->Layout();
    // The firmware picks its own layout, so it is checked here: the traps must not start below RAM
    // and the pool must end at or before the stack's lowest address.
    if (layout.trapBase < MachineMap::kRamBase || layout.poolBase + layout.poolSize > MachineMap::kStackBase) {
      throw std::logic_error("firmware layout does not fit the machine map");
    }
    cpu_.SetTrapRange(layout.trapBase, layout.ReturnStub());
  }

  RunResult Run(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath) {
    // An image of the largest size ends at 0x00C00000 from the first base and at 0x01000000 from
    // the alternate one, both below the stack at 0x02000000.
    LoadedImageInfo loaded = LoadImage(image, imagePath, cpu_, MachineMap::kImageBase,
                                       MachineMap::kImageAlternateBase, MachineMap::kImageMaxSize);
    uint64_t imageHandle = firmware_->AddImage(loaded.base, loaded.size);
    cpu_.CountInstructionsIn(loaded.base, loaded.base + loaded.size);

    // The entry gets the two arguments of a UEFI entry point, the image handle and the system
    // table. The return stub is the address it returns to, which is how a normal return is told
    // from other stops.
    CpuStop stop = cpu_.Call(loaded.entry, {imageHandle, firmware_->SystemTable()}, MachineMap::kStackTop,
                             firmware_->Layout().ReturnStub(), RunLimits{scenario.instructionBudget});

    RunResult r;
    r.scenarioPath = scenario.file.string();
    r.image = ImageSummary{imagePath, loaded.base, loaded.size, loaded.preferredBase, loaded.entry,
                           loaded.relocations, loaded.warning};
    r.stop = stop.kind;
    r.stopMessage = stop.message;
    // Only a returned entry leaves its status in rax; after another kind of stop the register
    // holds whatever the guest last put there, so status is left alone.
    if (stop.kind == StopKind::Returned) {
      r.status = stop.rax;
    }
    for (unsigned i = 0; i < 2; ++i) {
      r.uartText[i] = board_->UartText(i);
      r.uartBusyPicoseconds[i] = board_->UartBusyPicoseconds(i);
      r.uartIdleAtPicoseconds[i] = board_->UartIdleAtPicoseconds(i);
    }
    CollectPci(scenario.board.pci, r);
    r.tables = firmware_->Tables();
    r.imageHandleProtocols = firmware_->ImageHandleProtocols();
    // Moves the list out of the machine, as is done with the trace below, so Run is meant to be
    // called once per machine.
    r.breakpoints = std::move(breakpoints_);
    r.signals = board_->Signals();
    r.poolLeaks = firmware_->PoolLeaks();
    r.notes = firmware_->Notes();
    r.calls = firmware_->Calls();
    r.entryTpl = scenario.firmware.entryTpl;
    r.exitTpl = firmware_->CurrentTpl();
    r.ioAccesses = board_->IoAccessCount();
    r.mmioAccesses = board_->MmioAccessCount();
    r.guestInstructions = cpu_.Instructions();
    r.emulatedPicoseconds = board_->NowPicoseconds();
    r.maxStackBytes = cpu_.StackDepth();
    r.pool = firmware_->PoolMemory().Use();
    r.trace = std::move(trace_);
    r.traceDropped = traceDropped_;
    // Compares the scenario's failures with r.calls, so it has to follow the line that fills the
    // calls.
    r.unfiredFailures = UnfiredFailures(scenario.firmware.failures, r.calls);
    return r;
  }

  void Retired(uint64_t instructions) override { board_->AddGuestInstructions(instructions); }

  uint64_t IoRead(uint16_t port, unsigned width, uint64_t rip) override {
    // The time is taken before the board answers, so the entry shows when the read began, whatever
    // the read does to the clock. The value is known only afterwards, hence the late Record.
    uint64_t at = board_->NowPicoseconds();
    uint64_t value = board_->IoRead(port, width);
    Record(at, true, false, width, port, value, rip);
    return value;
  }

  void IoWrite(uint16_t port, unsigned width, uint64_t value, uint64_t rip) override {
    // Recorded before the board acts on it, so the entry carries the time before the write takes
    // effect.
    Record(board_->NowPicoseconds(), true, true, width, port, value, rip);
    board_->IoWrite(port, width, value);
  }

  uint64_t MmioRead(uint64_t address, unsigned width, uint64_t rip) override {
    uint64_t at = board_->NowPicoseconds();
    uint64_t value = board_->MmioRead(address, width);
    Record(at, false, false, width, address, value, rip);
    return value;
  }

  void MmioWrite(uint64_t address, unsigned width, uint64_t value, uint64_t rip) override {
    Record(board_->NowPicoseconds(), false, true, width, address, value, rip);
    board_->MmioWrite(address, width, value);
  }

  void Service(uint64_t stubAddress, ServiceCall& call) override { firmware_->Dispatch(stubAddress, call); }

  void Breakpoint(uint64_t address) override {
    breakpoints_.push_back(BreakpointHit{address, board_->NowPicoseconds()});
  }

  bool IsDeviceAddress(uint64_t address) override {
    if (address >= MachineMap::kDeviceBase) {
      return true;
    }
    for (const auto& region : board_->MmioRegions()) {
      // Subtracting after the lower-bound test avoids computing base + size, which could wrap for
      // a region at the top of the address space.
      if (address >= region.base && address - region.base < region.size) {
        return true;
      }
    }
    return false;
  }

 private:
  // Static because it runs in the initializer list, before the other members exist. It turns the
  // board's invalid_argument into an InputError, so a bad configuration is reported as bad input.
  static std::unique_ptr<Board> MakeBoard(const BoardConfig& config) {
    try {
      return std::make_unique<Board>(config);
    } catch (const std::invalid_argument& e) {
      throw InputError(e.what());
    }
  }

  // The processor maps whole pages, so each range the board claims is
  // widened to pages (the board answers open bus beyond its own bytes) and
  // ranges sharing a page are mapped once. A range over guest RAM would
  // never be reached: the scenario cannot have it.
  void MapBoardRegions(const Scenario& scenario) {
    constexpr uint64_t kPage = 0x1000;
    std::vector<MemoryRegion> pages;
    for (const auto& region : board_->MmioRegions()) {
      // Both ranges are half-open, so touching is not overlapping: a region that starts exactly at
      // 0x02100000 is accepted.
      if (region.base < MachineMap::kStackTop && region.base + region.size > MachineMap::kRamBase) {
        throw InputError(scenario.file.string() + ": board: memory range " + HexAddress(region.base) + "-" +
                         HexAddress(region.base + region.size - 1) + " overlaps guest RAM " +
                         HexAddress(MachineMap::kRamBase) + "-" + HexAddress(MachineMap::kStackTop - 1));
      }
      // Rounds the start down and the end up to pages: base 0x80001010 with size 0x20 gives
      // 0x80001000 to 0x80002000, one page.
      const uint64_t first = region.base & ~(kPage - 1);
      const uint64_t end = (region.base + region.size + kPage - 1) & ~(kPage - 1);
      pages.push_back(MemoryRegion{first, end - first});
    }
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
    for (size_t i = 0; i < pages.size(); ++i) {
      MemoryRegion merged = pages[i];
      // Sorting lets one pass find all neighbours. "<=" also joins ranges that merely touch: pages
      // at 0x80001000 and 0x80002000 become one range of 0x2000 bytes. The max keeps a range lying
      // inside the merged one from shrinking it.
      while (i + 1 < pages.size() && pages[i + 1].base <= merged.base + merged.size) {
        merged.size = std::max(merged.base + merged.size, pages[i + 1].base + pages[i + 1].size) - merged.base;
        ++i;
      }
      cpu_.MapDevice(merged.base, merged.size);
    }
  }

  // The PCI topology's functions as the run left them, placed where the
  // scenario put them.
  void CollectPci(const PciTopologyConfig& pci, RunResult& r) const {
    auto bridges = board_->PciBridgeRegisters();
    // Registers and configuration are paired by index, and the loop stops at the shorter list.
    for (size_t i = 0; i < bridges.size() && i < pci.bridges.size(); ++i) {
      r.pciBridges.push_back(PciBridgeReport{pci.bridges[i].location, bridges[i]});
    }
    if (auto serial = board_->PciSerialRegisters(); serial && pci.serial) {
      r.pciUart = PciUartReport{pci.serial->location, !pci.serial->memoryBar, *serial, board_->UartText(kUartPci),
                                board_->UartBusyPicoseconds(kUartPci), board_->UartIdleAtPicoseconds(kUartPci)};
    }
  }

  void Record(uint64_t at, bool port, bool write, unsigned width, uint64_t address, uint64_t value, uint64_t rip) {
    // The first traceLimit_ accesses are kept and later ones only counted, which bounds the memory
    // a long run takes. With tracing off nothing is stored and the dropped count stays 0.
    if (options_.trace && trace_.size() >= traceLimit_) {
      ++traceDropped_;
    } else if (options_.trace) {
      trace_.push_back(TraceEntry{at, port, write, static_cast<uint8_t>(width), address, value, rip});
    }
  }

  MachineOptions options_;
  uint64_t traceLimit_ = 0;
  uint64_t traceDropped_ = 0;
  // Declaration order matters here: members are built top down and destroyed bottom up, so the
  // firmware goes before the processor it was given, and the processor before the board.
  std::unique_ptr<Board> board_;
  Cpu cpu_;
  std::unique_ptr<Firmware> firmware_;
  std::vector<BreakpointHit> breakpoints_;
  std::vector<TraceEntry> trace_;
};

}  // namespace

RunResult RunMachine(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath,
                     const MachineOptions& options) {
  Machine machine(scenario, options);
  return machine.Run(scenario, image, imagePath);
}

}  // namespace qv::emu
