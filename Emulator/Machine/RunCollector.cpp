/*
 * Assembles a RunResult from the firmware's report, the processor's stop, the board and the access
 * log. RunSoFar applies the report first, then lets a memory fault override the stop, then copies
 * the board's and processor's figures, and last describes a hang if the run still counts as one.
 * FinishedRun wraps it for completed runs: it rejects a run the firmware refused and can add
 * coverage. The MachineRun holds references, so the machine must outlive the call and stay
 * unchanged during it.
 */
#include <Machine/RunCollector.h>

#include <Contract/EntryCall.h>
#include <Errors/InputError.h>
#include <Machine/Machine.h>
#include <Machine/MemoryFaults.h>
#include <Report/FromFirmware.h>
#include <Text/HexText.h>

#include <algorithm>
#include <map>
#include <optional>

namespace qv::emu {

namespace {

bool InFirmware(const FirmwareBinary& firmware, uint64_t rip) { return rip >= firmware.base && rip < firmware.end; }

// The PCI topology's functions as the run left them, placed where the
// scenario put them.
void CollectPci(const PciTopologyConfig& pci, const Board& board, RunResult& r) {
  auto bridges = board.PciBridgeRegisters();
  // Configuration and registers are paired by index, so the shorter list sets how many are
  // reported.
  for (size_t i = 0; i < bridges.size() && i < pci.bridges.size(); ++i) {
    r.pciBridges.push_back(PciBridgeReport{pci.bridges[i].location, bridges[i]});
  }
  if (auto serial = board.PciSerialRegisters(); serial && pci.serial) {
    r.pciUart = PciUartReport{pci.serial->location,
                              !pci.serial->memoryBar,
                              *serial,
                              board.UartText(kUartPci),
                              board.UartBusyPicoseconds(kUartPci),
                              board.UartIdleAtPicoseconds(kUartPci),
                              board.UartFrames(kUartPci)};
  }
}

// Where the budget ran out, and the port the last accesses read most, when
// they are mostly reads of one port: a wait on a device.
HangPlace HangOf(const MachineRun& run, const CpuStop& stop) {
  HangPlace h;
  h.rip = stop.rip;
  h.message = stop.message;
  if (stop.rip >= run.image.base && stop.rip < run.image.base + run.image.size) {
    h.imageOffset = stop.rip - run.image.base;
  }
  const std::vector<TraceEntry> recent = run.accesses.Recent();  // oldest first
  std::map<uint64_t, unsigned> reads;
  for (const TraceEntry& e : recent) {
    if (e.port && !e.write) {
      ++reads[e.address];
    }
  }
  auto most =
      std::max_element(reads.begin(), reads.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // A port is named only if it has at least half of the recent accesses: of 64, 32 reads suffice
  // and 31 do not. An empty log also returns here.
  if (most == reads.end() || 2 * most->second < recent.size()) {
    return h;
  }
  h.port = static_cast<uint16_t>(most->first);
  h.portName = run.board.PortName(*h.port);
  h.reads = most->second;
  h.of = static_cast<unsigned>(recent.size());
  std::vector<const TraceEntry*> polls;  // oldest first
  for (const TraceEntry& e : recent) {
    if (e.port && !e.write && e.address == most->first) {
      polls.push_back(&e);
    }
  }
  if (polls.size() > 1) {
    // The mean gap between reads, n reads having n - 1 gaps: times 100, 300 and 700 give (700 -
    // 100) / 2 = 300.
    h.everyPicoseconds = (polls.back()->picoseconds - polls.front()->picoseconds) / (polls.size() - 1);
  }
  // Starts from the oldest read's value and is cleared at the first that differs, so it stays set
  // only if the polled value never changed.
  h.sameValue = polls.front()->value;
  for (const TraceEntry* e : polls) {
    if (e->value != *h.sameValue) {
      h.sameValue.reset();
      break;
    }
  }
  return h;
}

}  // namespace

RunResult RunSoFar(const MachineRun& run, const CpuStop& stop) {
  const FirmwareReport& fw = run.channel.Reader().SoFar();
  const Scenario& scenario = run.scenario;
  RunResult r;
  r.scenarioPath = scenario.file.string();
  // The processor stops with Returned only when the firmware exits.
  MachineEnd end{stop.kind == StopKind::Returned ? std::optional<uint32_t>(run.channel.ExitCode()) : std::nullopt,
                 stop.kind, stop.message};
  // Goes before the fault handling, because SetMemoryFault reads r.image and overwrites the stop,
  // status and message.
  ApplyFirmwareReport(fw, end, r);
  r.image.path = run.imagePath;
  // A pool fault the firmware reported outranks the access the processor stopped on.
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
    // SetMemoryFault takes its argument by value, so passing the result's own fault is fine.
    SetMemoryFault(*r.memoryFault, r);
  } else if (stop.kind == StopKind::Fault && InFirmware(run.firmware, stop.rip) && !fw.openCalls.empty()) {
    // No guard explained this fault, but it struck in firmware code during a service call, so the
    // message names the last open call and its caller.
    const ServiceCallRecord& call = fw.calls[fw.openCalls.back()];
    r.stopMessage = "guest fault: " + call.service + " called from " + HexAddress(call.caller) +
                    " with a bad pointer: " + stop.message;
  }
  for (unsigned i = 0; i < 2; ++i) {
    r.uartText[i] = run.board.UartText(i);
    r.uartFrames[i] = run.board.UartFrames(i);
    r.uartBusyPicoseconds[i] = run.board.UartBusyPicoseconds(i);
    r.uartIdleAtPicoseconds[i] = run.board.UartIdleAtPicoseconds(i);
  }
  CollectPci(scenario.board.pci, run.board, r);
  r.breakpoints = run.breakpoints;
  r.signals = run.board.Signals();
  r.entryTpl = scenario.firmware.entryTpl;
  // Must follow SetMemoryFault, which clears the status: a run without one reports its entry TPL
  // as its exit TPL.
  if (!r.status) {
    r.exitTpl = r.entryTpl;
  }
  r.ioAccesses = run.board.IoAccessCount();
  r.mmioAccesses = run.board.MmioAccessCount();
  r.guestInstructions = run.cpu.Instructions();
  r.emulatedPicoseconds = run.board.NowPicoseconds();
  const uint64_t entryRsp = contract::EntryStackPointer(MachineMap::kStackTop);
  // The stack grows down, so depth is the distance below the entry pointer: 0x8000 down to 0x7F00
  // is 0x100. The comparison keeps the unsigned subtraction from wrapping.
  uint64_t callDepth = fw.lowestCallStack < entryRsp ? entryRsp - fw.lowestCallStack : 0;
  r.maxStackBytes = std::max(run.cpu.StackDepth(), callDepth);
  r.trace = run.accesses.Trace();
  r.traceDropped = run.accesses.Dropped();
  r.unfiredFailures = UnfiredFailures(scenario.firmware.failures, r.calls);
  // Both must say Hang, since a memory fault found above has already replaced r.stop.
  if (r.stop == StopKind::Hang && stop.kind == StopKind::Hang) {
    r.hang = HangOf(run, stop);
    r.stopMessage = DescribeHang(*r.hang);
  }
  r.guards = run.guards;
  r.afterEntryCalls = scenario.firmware.afterEntry;
  KeepEntryStatus(fw, r);
  return r;
}

RunResult FinishedRun(const MachineRun& run, const CpuStop& stop, bool coverage) {
  // Checked first, so a refused run throws before a result is built.
  if (run.channel.Reader().Report().firmwareError) {
    throw InputError("the firmware refused the run: " + *run.channel.Reader().Report().firmwareError);
  }
  RunResult r = RunSoFar(run, stop);
  r.image.warning = run.image.warning;
  if (coverage) {
    for (const auto& [address, runs] : run.cpu.ExecutedInstructions()) {
      // Coverage addresses become offsets from the image's base, so they do not depend on where it
      // was loaded.
      r.executed.emplace_back(address - run.image.base, runs);
    }
    // Each branch is copied, so rebasing its address leaves the processor's own record alone.
    for (Cpu::Branch b : run.cpu.ExecutedBranches()) {
      b.address -= run.image.base;
      r.branches.push_back(b);
    }
  }
  return r;
}

}  // namespace qv::emu
