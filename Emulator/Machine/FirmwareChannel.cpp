/*
 * Serves the firmware's writes to three ports. A doorbell write gathers a record from guest memory
 * and feeds it to the report reader; with guards, the reader's list of live pool buffers is then
 * compared with the traps in place. A memory request is answered inside the guest's own structure,
 * and an exit write stores the code and asks the processor to stop. Reset clears the traps before
 * it takes over a saved report.
 */
#include <Machine/FirmwareChannel.h>

#include <Contract/MemoryRequest.h>
#include <Contract/ReportChannel.h>
#include <Machine/MemoryEngine.h>
#include <Machine/MemoryFaults.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace qv::emu {

namespace {

constexpr uint64_t kMaxReportPiece = 1 << 20;

}  // namespace

void FirmwareChannel::Write(uint16_t port, uint64_t value, uint64_t now) {
  if (port == contract::kReportDoorbellPort) {
    Doorbell(now);
  } else if (port == contract::kMemoryEnginePort) {
    ServeMemoryRequest(value);
  } else if (port == contract::kDebugExitPort) {
    exitCode_ = static_cast<uint32_t>(value);
    cpu_.RequestStop(StopKind::Returned, "firmware exited");
  }
}

// The record's pieces are in the registers at the write (Contract/ReportChannel.h).
void FirmwareChannel::Doorbell(uint64_t now) {
  const contract::ReportDoorbell doorbell{cpu_.ReadRegister(CpuRegister::Rsi), cpu_.ReadRegister(CpuRegister::Rcx),
                                          cpu_.ReadRegister(CpuRegister::Rdi), cpu_.ReadRegister(CpuRegister::Rbx)};
  // Each length is held to 1 MiB before the buffer is sized, so the resize below asks for at most
  // 2 MiB whatever the guest's registers hold.
  if (doorbell.headBytes > kMaxReportPiece || doorbell.tailBytes > kMaxReportPiece) {
    throw GuestStopError(StopKind::Fault, "guest fault: the firmware's report record of " +
                                              std::to_string(doorbell.headBytes + doorbell.tailBytes) +
                                              " bytes is implausibly long");
  }
  // One buffer for every record: it grows to the longest and stays.
  record_.resize(doorbell.headBytes + doorbell.tailBytes);
  cpu_.Read(doorbell.head, std::span(record_).first(doorbell.headBytes));
  cpu_.Read(doorbell.tail, std::span(record_).subspan(doorbell.headBytes));
  report_.Bytes(record_, now);
  // Done after the reader has taken the record, so that buffers it announces are trapped before
  // this write returns.
  if (trapSlack_) {
    TrapSlack(report_.SoFar());
  }
}

// A request done by the host, or declined (the firmware then does it itself).
void FirmwareChannel::ServeMemoryRequest(uint64_t address) {
  const auto r = cpu_.Load<contract::MemoryRequest>(address);
  // When serving is off, the request is not attempted and 0 is stored as the answer.
  const bool done = serveMemory_ && DoMemoryRequest(cpu_, r);
  cpu_.Store<uint64_t>(address + offsetof(contract::MemoryRequest, done), done ? 1 : 0);
}

void FirmwareChannel::TrapSlack(const FirmwareReport& fw) {
  // Buffers no longer live are released first, then new ones are trapped. An address present in
  // both maps keeps its traps as they are.
  for (auto it = trapped_.begin(); it != trapped_.end();) {
    if (fw.livePool.contains(it->first)) {
      ++it;
      continue;
    }
    Untrap(it->second);
    it = trapped_.erase(it);
  }
  for (const auto& [address, block] : fw.livePool) {
    if (!trapped_.contains(address)) {
      const auto slack = SlackOf(block);
      cpu_.TrapWrites(slack.first.first, slack.first.second);
      cpu_.TrapWrites(slack.second.first, slack.second.second);
      // The ranges are kept because a freed buffer is gone from the report, and Untrap needs the
      // same ones again.
      trapped_[address] = slack;
    }
  }
}

void FirmwareChannel::Untrap(const std::pair<std::pair<uint64_t, uint64_t>, std::pair<uint64_t, uint64_t>>& slack) {
  cpu_.UntrapWrites(slack.first.first, slack.first.second);
  cpu_.UntrapWrites(slack.second.first, slack.second.second);
}

void FirmwareChannel::Reset(State state) {
  // Checked before anything changes, so a refused reset leaves the channel as it was.
  if (trapSlack_ && !state.report.SoFar().livePool.empty()) {
    throw std::logic_error("a guarded boot put back where pool buffers are live would not trap their slack");
  }
  for (const auto& [address, slack] : trapped_) {  // the last boot's buffers
    Untrap(slack);
  }
  trapped_.clear();
  report_ = std::move(state.report);
  exitCode_ = state.exitCode;
}

}  // namespace qv::emu
