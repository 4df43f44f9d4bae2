#include <Machine/Machine.h>

#include <Contract/EntryCall.h>
#include <Contract/MemoryRequest.h>
#include <Contract/ReportChannel.h>
#include <Contract/ScenarioFormat.h>
#include <Cpu/Cpu.h>
#include <Firmware/DispatchPlan.h>
#include <Firmware/FirmwareReport.h>
#include <Firmware/ScenarioEncoder.h>
#include <Loader/ImageLoader.h>
#include <Machine/FirmwareBinary.h>
#include <Machine/MemoryEngine.h>
#include <Machine/MemoryFaults.h>
#include <Machine/Paths.h>
#include <Report/FromFirmware.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

namespace qv::emu {

namespace {

static_assert(MachineMap::kStackTop - MachineMap::kStackBase == contract::scenario::kImageStackBytes);

constexpr uint64_t kMaxReportPiece = 1 << 20;
constexpr uint64_t kPageSize = 4096;

// Calls `f` with the start of each page that [address, address + size)
// touches.
template <typename F>
void ForEachPage(uint64_t address, uint64_t size, F f) {
  for (uint64_t page = address & ~(kPageSize - 1); page < address + size; page += kPageSize) {
    f(page);
  }
}

using contract::EntryStackPointer;

class Machine final : public CpuClient {
 public:
  Machine(const Scenario& scenario, const MachineOptions& options)
      : options_(options),
        traceLimit_(scenario.traceLimit),
        firmware_(LoadFirmwareBinary(options.firmware.empty() ? FirmwarePath() : options.firmware,
                                     MachineMap::kFirmwareBase)),
        board_(MakeBoard(scenario.board)),
        cpu_(*this),
        report_("firmware report channel") {
    if (firmware_.end > MachineMap::kScenarioBase) {
      throw InputError("the firmware binary's memory (to " + HexAddress(firmware_.end) + ") overlaps the scenario at " +
                       HexAddress(MachineMap::kScenarioBase));
    }
    MapGuestRam();
    MapBoardRegions(scenario);
    cpu_.Write(firmware_.base, firmware_.bytes);
    cpu_.TrustCode(firmware_.base, firmware_.base + firmware_.bytes.size());
  }

  RunResult Run(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath) {
    Prepare(scenario, image, imagePath);
    uint64_t entryRsp = EntryStackPointer(MachineMap::kStackTop);
    const LoadedImageInfo& loaded = loaded_;
    const std::vector<uint8_t>& blob = blob_;
    if (options_.watcher != nullptr) {
      options_.watcher->ImageLoaded(loaded.base, loaded.size);
      cpu_.WatchCode(loaded.base, loaded.base + loaded.size);
    }

    if (options_.debugger != nullptr) {
      options_.debugger->Attach(cpu_, {loaded.base, loaded.size, loaded.entry, loaded.preferredBase}, [&] {
        return Collect(scenario, imagePath, CpuStop{StopKind::Fault, 0, 0, "running", {}}, entryRsp);
      });
    }

    if (options_.census != nullptr && options_.fullCensus) {
      cpu_.TakeCensus();
    }
    CpuStop stop =
        cpu_.Start(firmware_.entry, {MachineMap::kScenarioBase, blob.size()}, RunLimits{scenario.instructionBudget});
    if (options_.census != nullptr) {
      *options_.census = cpu_.Figures();
    }
    return Finish(scenario, imagePath, stop);
  }

  // Runs the firmware up to the image's entry and keeps the machine there,
  // so that Repeat can boot from that point again and again.
  void PrepareRepeat(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath) {
    if (options_.watcher != nullptr || options_.debugger != nullptr || options_.trace || options_.guards.on) {
      throw InputError("a repeated boot follows no code, debugger, trace or guard pages");
    }
    Prepare(scenario, image, imagePath);
    CpuStop stop = cpu_.Start(firmware_.entry, {MachineMap::kScenarioBase, blob_.size()},
                              RunLimits{scenario.instructionBudget}, loaded_.entry);
    if (stop.kind != StopKind::Returned || stop.rip != loaded_.entry || board_->IoAccessCount() != 0 ||
        board_->MmioAccessCount() != 0 || board_->NowPicoseconds() != 0) {
      throw InputError("the firmware did not reach the image's entry without touching the board: " + stop.message);
    }
    savedReport_ = report_;
    savedExit_ = exitCode_;
    cpu_.Snapshot();
  }

  // Keeps the machine as it is before the firmware starts (before it reads
  // its scenario), so that RepeatScenario can boot the same image on
  // another scenario from there, guard pages and all.
  void PrepareScenarioRepeat(const Scenario& scenario, const std::vector<uint8_t>& image,
                             const std::string& imagePath) {
    if (options_.watcher != nullptr || options_.debugger != nullptr || options_.trace || scenario.firmware.dispatch) {
      throw InputError(
          "a repeated boot of new scenarios follows no code, debugger or trace, and dispatches no volumes");
    }
    image_ = image;
    Prepare(scenario, image, imagePath);
    cpu_.Snapshot();
  }

  RunResult RepeatScenario(const Scenario& scenario, const std::string& imagePath) {
    if (scenario.firmware.dispatch) {
      throw InputError("a repeated boot of new scenarios dispatches no volumes");
    }
    return BootAgain(scenario, imagePath);
  }

  void ObserveBlocks(Cpu::BlockObserver observer, void* context) { cpu_.ObserveBlocks(observer, context); }

  RunResult Repeat(const Scenario& scenario, const std::string& imagePath) {
    Rewind(scenario, savedReport_, savedExit_);
    return Finish(scenario, imagePath, cpu_.Resume(RunLimits{scenario.instructionBudget}));
  }

 private:
  // Back to the snapshot and the firmware started on `scenario`. The
  // guards and protections live in the firmware's page tables, in RAM:
  // the snapshot, older than all of them, puts the tables back as the
  // firmware found them, and this boot's firmware sets its own.
  RunResult BootAgain(const Scenario& scenario, const std::string& imagePath) {
    Rewind(scenario, FirmwareReportReader("firmware report channel"), 0);
    traceLimit_ = scenario.traceLimit;
    blob_ = Encode(scenario, image_, loaded_.base, std::nullopt);
    cpu_.Write(MachineMap::kScenarioBase, blob_);
    CpuStop stop =
        cpu_.Start(firmware_.entry, {MachineMap::kScenarioBase, blob_.size()}, RunLimits{scenario.instructionBudget});
    return Finish(scenario, imagePath, stop);
  }

  // A request to the memory engine: done by the host, or declined (the
  // firmware then does it itself). A debugger's watchpoints must see the
  // firmware's stores one by one, so with one attached every request is
  // declined.
  void ServeMemoryRequest(uint64_t address) {
    const auto r = cpu_.Load<contract::MemoryRequest>(address);
    bool done = false;
    if (options_.debugger == nullptr) {
      done = DoMemoryRequest(cpu_, r);
    }
    cpu_.Store<uint64_t>(address + offsetof(contract::MemoryRequest, done), done ? 1 : 0);
  }

  // Back to the snapshot, with a fresh board and the report channel as it
  // stood when the snapshot was taken.
  void Rewind(const Scenario& scenario, FirmwareReportReader report, uint32_t exitCode) {
    cpu_.Restore();
    board_ = MakeBoard(scenario.board);
    report_ = std::move(report);
    exitCode_ = exitCode;
    breakpoints_.clear();
    trace_.clear();
    traceDropped_ = 0;
    for (const auto& [address, slack] : trappedSlack_) {  // the last boot's buffers
      cpu_.UntrapWrites(slack.first.first, slack.first.second);
      cpu_.UntrapWrites(slack.second.first, slack.second.second);
    }
    trappedSlack_.clear();
    recentCount_ = 0;
  }

  void Prepare(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath) {
    // The image is checked (and placed once, to learn its size) before the
    // firmware loads it for real at the same base.
    // A dispatch run lays every driver file out first; the image is one of them.
    std::optional<DispatchPlan> plan;
    if (scenario.firmware.dispatch) {
      plan = PlanDispatch(scenario.firmware, image, MachineMap::kImageBase, MachineMap::kImageMaxSize);
    }
    const uint64_t imageBase = plan ? plan->bases[plan->subject] : MachineMap::kImageBase;
    LoadedImageInfo loaded =
        LoadImage(image, imagePath, cpu_, imageBase, MachineMap::kImageAlternateBase, MachineMap::kImageMaxSize);
    if (plan) {
      plan->bases[plan->subject] = loaded.base;
    }
    std::vector<uint8_t> blob = Encode(scenario, image, loaded.base, plan);
    cpu_.Write(MachineMap::kScenarioBase, blob);
    cpu_.CountInstructionsIn(loaded.base, loaded.base + loaded.size);
    if (plan) {
      for (size_t i = 0; i < plan->bases.size(); ++i) {
        if (i != plan->subject && plan->bases[i] != 0) {
          cpu_.CountInstructionsIn(plan->bases[i], plan->bases[i] + plan->sizes[i]);
        }
      }
    }
    if (options_.coverage) {
      cpu_.RecordBlocks();
    }
    cpu_.SetStackReference(EntryStackPointer(MachineMap::kStackTop));
    loaded_ = loaded;
    blob_ = std::move(blob);
  }

  std::vector<uint8_t> Encode(const Scenario& scenario, const std::vector<uint8_t>& image, uint64_t imageBase,
                              const std::optional<DispatchPlan>& plan) const {
    FirmwareRunInputs inputs;
    inputs.dispatch = plan;
    inputs.platform = FirmwarePlatform::kEmulatedBoard;
    inputs.config = &scenario.firmware;
    inputs.image = &image;
    inputs.imageBase = imageBase;
    inputs.imageStackTop = MachineMap::kStackTop;
    inputs.guards = options_.guards;
    std::vector<uint8_t> blob = EncodeScenario(inputs);
    if (blob.size() > MachineMap::kScenarioMaxSize) {
      throw InputError(scenario.file.string() + ": the scenario's volumes and image (" + std::to_string(blob.size()) +
                       " bytes) do not fit the machine's " + std::to_string(MachineMap::kScenarioMaxSize) +
                       "-byte scenario area");
    }
    return blob;
  }

  RunResult Finish(const Scenario& scenario, const std::string& imagePath, const CpuStop& stop) {
    const LoadedImageInfo& loaded = loaded_;
    uint64_t entryRsp = EntryStackPointer(MachineMap::kStackTop);
    if (report_.Report().firmwareError) {
      throw InputError("the firmware refused the run: " + *report_.Report().firmwareError);
    }
    RunResult r = Collect(scenario, imagePath, stop, entryRsp);
    r.image.warning = loaded.warning;
    if (options_.coverage) {
      for (const auto& [address, runs] : cpu_.ExecutedInstructions()) {
        r.executed.emplace_back(address - loaded.base, runs);
      }
      for (Cpu::Branch b : cpu_.ExecutedBranches()) {
        b.address -= loaded.base;
        r.branches.push_back(b);
      }
    }
    return r;
  }

 public:
  // The run as far as it has come: at its end, or for a debugger mid-run.
  RunResult Collect(const Scenario& scenario, const std::string& imagePath, const CpuStop& stop, uint64_t entryRsp) {
    const FirmwareReport& fw = report_.SoFar();
    RunResult r;
    r.scenarioPath = scenario.file.string();
    // The processor stops with Returned only when the firmware exits.
    MachineEnd end{stop.kind == StopKind::Returned ? std::optional<uint32_t>(exitCode_) : std::nullopt, stop.kind,
                   stop.message};
    ApplyFirmwareReport(fw, end, r);
    r.image.path = imagePath;
    if (fw.poolFault) {
      r.memoryFault = PoolFaultOf(*fw.poolFault);
    } else if (stop.memory) {
      r.memoryFault = ClassifyAccessFault(*stop.memory, stop.rip, fw);
      if (r.memoryFault && !fw.openCalls.empty()) {
        // a service touched the image's memory for it: the image's call is where it went wrong
        const ServiceCallRecord& call = fw.calls[fw.openCalls.back()];
        r.memoryFault->service = call.service;
        r.memoryFault->rip = call.caller;
      }
    }
    if (r.memoryFault) {
      SetMemoryFault(*r.memoryFault, r);
    } else if (stop.kind == StopKind::Fault && InFirmware(stop.rip) && !fw.openCalls.empty()) {
      const ServiceCallRecord& call = fw.calls[fw.openCalls.back()];
      r.stopMessage = "guest fault: " + call.service + " called from " + HexAddress(call.caller) +
                      " with a bad pointer: " + stop.message;
    }
    for (unsigned i = 0; i < 2; ++i) {
      r.uartText[i] = board_->UartText(i);
      r.uartFrames[i] = board_->UartFrames(i);
      r.uartBusyPicoseconds[i] = board_->UartBusyPicoseconds(i);
      r.uartIdleAtPicoseconds[i] = board_->UartIdleAtPicoseconds(i);
    }
    CollectPci(scenario.board.pci, r);
    r.breakpoints = breakpoints_;
    r.signals = board_->Signals();
    r.entryTpl = scenario.firmware.entryTpl;
    if (!r.status) {
      r.exitTpl = r.entryTpl;
    }
    r.ioAccesses = board_->IoAccessCount();
    r.mmioAccesses = board_->MmioAccessCount();
    r.guestInstructions = cpu_.Instructions();
    r.emulatedPicoseconds = board_->NowPicoseconds();
    uint64_t callDepth = fw.lowestCallStack < entryRsp ? entryRsp - fw.lowestCallStack : 0;
    r.maxStackBytes = std::max(cpu_.StackDepth(), callDepth);
    r.trace = trace_;
    r.traceDropped = traceDropped_;
    r.unfiredFailures = UnfiredFailures(scenario.firmware.failures, r.calls);
    if (r.stop == StopKind::Hang && stop.kind == StopKind::Hang) {
      r.hang = HangOf(stop);
      r.stopMessage = DescribeHang(*r.hang);
    }
    r.guards = options_.guards.on;
    return r;
  }

  void Retired(uint64_t instructions) override { board_->AddGuestInstructions(instructions); }

  uint64_t IoRead(uint16_t port, unsigned width, uint64_t rip) override {
    uint64_t at = board_->NowPicoseconds();
    uint64_t value = board_->IoRead(port, width);
    Record(at, true, false, width, port, value, rip);
    return value;
  }

  void IoWrite(uint16_t port, unsigned width, uint64_t value, uint64_t rip) override {
    if (InFirmware(rip)) {
      FirmwareWrite(port, value);
      return;
    }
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

  void Executing(uint64_t rip, uint64_t rsp, CallRegisters& registers) override {
    options_.watcher->Executing(rip, rsp, registers, cpu_, board_->NowPicoseconds());
  }

  void Breakpoint(uint64_t address) override {
    breakpoints_.push_back(BreakpointHit{address, board_->NowPicoseconds()});
  }

  bool IsDeviceAddress(uint64_t address) override {
    if (address >= MachineMap::kDeviceBase) {
      return true;
    }
    for (const auto& region : board_->MmioRegions()) {
      if (address >= region.base && address - region.base < region.size) {
        return true;
      }
    }
    return false;
  }

 private:
  static std::unique_ptr<Board> MakeBoard(const BoardConfig& config) {
    try {
      return std::make_unique<Board>(config);
    } catch (const std::invalid_argument& e) {
      throw InputError(e.what());
    }
  }

  bool InFirmware(uint64_t rip) const { return rip >= firmware_.base && rip < firmware_.end; }

  // The firmware's own port writes: its report channel, its memory engine
  // and its exit. They are the host's view of the firmware, not board
  // cycles, so they cost no emulated time and are not traced.
  void FirmwareWrite(uint16_t port, uint64_t value) {
    if (port == contract::kReportDoorbellPort) {
      auto doorbell = cpu_.Load<contract::ReportDoorbell>(value);
      if (doorbell.headBytes > kMaxReportPiece || doorbell.tailBytes > kMaxReportPiece) {
        throw GuestStopError(StopKind::Fault, "guest fault: the firmware's report record of " +
                                                  std::to_string(doorbell.headBytes + doorbell.tailBytes) +
                                                  " bytes is implausibly long");
      }
      // One buffer for every record: it grows to the longest and stays.
      record_.resize(doorbell.headBytes + doorbell.tailBytes);
      cpu_.Read(doorbell.head, std::span(record_).first(doorbell.headBytes));
      cpu_.Read(doorbell.tail, std::span(record_).subspan(doorbell.headBytes));
      report_.Bytes(record_, board_->NowPicoseconds());
      if (options_.guards.on) {
        TrapSlack(report_.SoFar());
      }
    } else if (port == contract::kMemoryEnginePort) {
      ServeMemoryRequest(value);
    } else if (port == contract::kDebugExitPort) {
      exitCode_ = static_cast<uint32_t>(value);
      cpu_.RequestStop(StopKind::Returned, "firmware exited");
    }
  }

  // The image's stack and the firmware's variables take most of the
  // guest's stores, the scenario none: mapped first, they fill the
  // library's first 4 MiB of RAM, which so holds no code (see
  // Cpu::MapRam).
  //
  // With guards, page 0 is RAM too, as on QEMU, and the firmware's page
  // tables keep it from the guest: the processor library looks for RAM
  // before it walks the tables, and an access where there is none reaches
  // the host before the instruction that made it is known.
  void MapGuestRam() {
    const uint64_t variables = (firmware_.base + firmware_.bytes.size() + kPageSize - 1) & ~(kPageSize - 1);
    std::vector<Cpu::PageRange> apart = {{MachineMap::kStackBase, MachineMap::kStackTop - MachineMap::kStackBase}};
    if (firmware_.arenas > variables) {
      apart.push_back({variables, firmware_.arenas - variables});
    }
    apart.push_back({MachineMap::kScenarioBase, MachineMap::kScenarioMaxSize});
    const uint64_t base = options_.guards.on ? 0 : MachineMap::kRamBase;
    cpu_.MapRam(base, MachineMap::kRamTop - base, apart);
  }

  // The processor maps whole pages, so each range the board claims is
  // widened to pages (the board answers open bus beyond its own bytes) and
  // ranges sharing a page are mapped once. A range over guest RAM would
  // never be reached: the scenario cannot have it.
  void MapBoardRegions(const Scenario& scenario) {
    std::vector<MemoryRegion> pages;
    for (const auto& region : board_->MmioRegions()) {
      if (region.base < MachineMap::kRamTop && region.base + region.size > MachineMap::kRamBase) {
        throw InputError(scenario.file.string() + ": board: memory range " + HexAddress(region.base) + "-" +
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
      cpu_.MapDevice(merged.base, merged.size);
    }
  }

  // The PCI topology's functions as the run left them, placed where the
  // scenario put them.
  void CollectPci(const PciTopologyConfig& pci, RunResult& r) const {
    auto bridges = board_->PciBridgeRegisters();
    for (size_t i = 0; i < bridges.size() && i < pci.bridges.size(); ++i) {
      r.pciBridges.push_back(PciBridgeReport{pci.bridges[i].location, bridges[i]});
    }
    if (auto serial = board_->PciSerialRegisters(); serial && pci.serial) {
      r.pciUart = PciUartReport{pci.serial->location,
                                !pci.serial->memoryBar,
                                *serial,
                                board_->UartText(kUartPci),
                                board_->UartBusyPicoseconds(kUartPci),
                                board_->UartIdleAtPicoseconds(kUartPci),
                                board_->UartFrames(kUartPci)};
    }
  }

  // Where the budget ran out, and the port the last accesses read most, when
  // they are mostly reads of one port: a wait on a device.
  HangPlace HangOf(const CpuStop& stop) const {
    HangPlace h;
    h.rip = stop.rip;
    h.message = stop.message;
    if (stop.rip >= loaded_.base && stop.rip < loaded_.base + loaded_.size) {
      h.imageOffset = stop.rip - loaded_.base;
    }
    const size_t count = std::min<uint64_t>(recentCount_, recent_.size());
    std::map<uint64_t, unsigned> reads;
    for (size_t i = 0; i < count; ++i) {
      if (recent_[i].port && !recent_[i].write) {
        ++reads[recent_[i].address];
      }
    }
    auto most = std::max_element(reads.begin(), reads.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most == reads.end() || 2 * most->second < count) {
      return h;
    }
    h.port = static_cast<uint16_t>(most->first);
    h.portName = board_->PortName(*h.port);
    h.reads = most->second;
    h.of = static_cast<unsigned>(count);
    std::vector<const TraceEntry*> polls;  // oldest first
    for (size_t k = 0; k < count; ++k) {
      const TraceEntry& e = recent_[(recentCount_ - count + k) % recent_.size()];
      if (e.port && !e.write && e.address == most->first) {
        polls.push_back(&e);
      }
    }
    if (polls.size() > 1) {
      h.everyPicoseconds = (polls.back()->picoseconds - polls.front()->picoseconds) / (polls.size() - 1);
    }
    h.sameValue = polls.front()->value;
    for (const TraceEntry* e : polls) {
      if (e->value != *h.sameValue) {
        h.sameValue.reset();
        break;
      }
    }
    return h;
  }

  // Each live pool buffer's slack trapped, each freed one's let go.
  void TrapSlack(const FirmwareReport& fw) {
    for (auto it = trappedSlack_.begin(); it != trappedSlack_.end();) {
      if (fw.livePool.contains(it->first)) {
        ++it;
        continue;
      }
      cpu_.UntrapWrites(it->second.first.first, it->second.first.second);
      cpu_.UntrapWrites(it->second.second.first, it->second.second.second);
      it = trappedSlack_.erase(it);
    }
    for (const auto& [address, block] : fw.livePool) {
      if (!trappedSlack_.contains(address)) {
        const auto slack = SlackOf(block);
        cpu_.TrapWrites(slack.first.first, slack.first.second);
        cpu_.TrapWrites(slack.second.first, slack.second.second);
        trappedSlack_[address] = slack;
      }
    }
  }

  void Record(uint64_t at, bool port, bool write, unsigned width, uint64_t address, uint64_t value, uint64_t rip) {
    recent_[recentCount_++ % recent_.size()] = TraceEntry{at, port, write, static_cast<uint8_t>(width), address, value, rip};
    if (options_.trace && trace_.size() >= traceLimit_) {
      ++traceDropped_;
    } else if (options_.trace || options_.debugger != nullptr) {
      trace_.push_back(TraceEntry{at, port, write, static_cast<uint8_t>(width), address, value, rip});
    }
    if (!options_.trace && trace_.size() > kDebugRecentAccesses) {
      trace_.erase(trace_.begin());
    }
  }

  MachineOptions options_;
  LoadedImageInfo loaded_;
  std::vector<uint8_t> image_;  // kept for RepeatScenario
  std::vector<uint8_t> blob_;
  std::vector<uint8_t> record_;  // the report record a doorbell hands over
  FirmwareReportReader savedReport_{"firmware report channel"};
  uint32_t savedExit_ = 0;
  uint64_t traceLimit_ = 0;
  uint64_t traceDropped_ = 0;
  FirmwareBinary firmware_;
  std::unique_ptr<Board> board_;
  Cpu cpu_;
  FirmwareReportReader report_;
  uint32_t exitCode_ = 0;
  std::vector<BreakpointHit> breakpoints_;
  std::vector<TraceEntry> trace_;
  std::map<uint64_t, std::pair<std::pair<uint64_t, uint64_t>, std::pair<uint64_t, uint64_t>>> trappedSlack_;
  std::array<TraceEntry, kDebugRecentAccesses> recent_{};  // the last accesses, always (a hang's polling)
  uint64_t recentCount_ = 0;
};

}  // namespace

struct RepeatedBoot::State {
  Scenario scenario;
  std::string imagePath;
  Machine machine;
  State(const Scenario& s, const std::string& path) : scenario(s), imagePath(path), machine(s, Unguarded()) {}
  // Restoring a snapshot puts RAM back, not the pages' protections: the
  // repeated boots measure the image, without guard pages.
  static MachineOptions Unguarded() {
    MachineOptions options;
    options.guards.on = false;
    return options;
  }
};

RepeatedBoot::RepeatedBoot(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath)
    : state_(std::make_unique<State>(scenario, imagePath)) {
  state_->machine.PrepareRepeat(scenario, image, imagePath);
}

RepeatedBoot::~RepeatedBoot() = default;

RunResult RepeatedBoot::Boot() { return state_->machine.Repeat(state_->scenario, state_->imagePath); }

struct ScenarioBoot::State {
  std::string imagePath;
  Machine machine;
  State(const Scenario& s, const std::string& path, const GuardOptions& guards)
      : imagePath(path), machine(s, Guarded(guards)) {}
  static MachineOptions Guarded(const GuardOptions& guards) {
    MachineOptions options;
    options.guards = guards;
    return options;
  }
};

ScenarioBoot::ScenarioBoot(const Scenario& base, const std::vector<uint8_t>& image, const std::string& imagePath,
                           const GuardOptions& guards)
    : state_(std::make_unique<State>(base, imagePath, guards)) {
  state_->machine.PrepareScenarioRepeat(base, image, imagePath);
}

ScenarioBoot::~ScenarioBoot() = default;

RunResult ScenarioBoot::Boot(const Scenario& scenario) {
  return state_->machine.RepeatScenario(scenario, state_->imagePath);
}

void ScenarioBoot::ObserveBlocks(Cpu::BlockObserver observer, void* context) {
  state_->machine.ObserveBlocks(observer, context);
}

RunResult RunMachine(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath,
                     const MachineOptions& options) {
  if (options.lastInProcess) {
    static Machine* left = nullptr;  // reachable to the end, so no leak to report
    delete left;
    left = nullptr;
    left = new Machine(scenario, options);
    return left->Run(scenario, image, imagePath);
  }
  Machine machine(scenario, options);
  return machine.Run(scenario, image, imagePath);
}

}  // namespace qv::emu
