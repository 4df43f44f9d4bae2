// The firmware's own port writes (Contract/ReportChannel.h,
// Contract/MemoryRequest.h): its report records through the doorbell, its
// requests to the memory engine and its exit. They are the host's view of
// the firmware, not board cycles: they cost no emulated time and are not
// traced. With guards, the slack of each live pool buffer (SlackOf) is
// trapped as the report says it is allocated, and let go as it is freed.
#pragma once

#include <Cpu/Cpu.h>
#include <Firmware/FirmwareReport.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace qv::emu {

class FirmwareChannel {
 public:
  // `serveMemory`: the memory engine does the requests (else each is
  // declined, as a debugger's watchpoints must see every store);
  // `trapSlack`: the run has guards.
  FirmwareChannel(Cpu& cpu, bool serveMemory, bool trapSlack)
      : cpu_(cpu), serveMemory_(serveMemory), trapSlack_(trapSlack) {}

  // The firmware's write of `value` to `port` at emulated time `now`; a
  // port not of the channel is no one's. Throws GuestStopError for a record
  // too long to be one, InputError for a malformed one.
  void Write(uint16_t port, uint64_t value, uint64_t now);

  const FirmwareReportReader& Reader() const { return report_; }
  // The code the firmware exited with (0 before it exits).
  uint32_t ExitCode() const { return exitCode_; }

  // The report so far and the exit, kept and put back for a boot repeated
  // from a snapshot. Reset lets go of every trap, so with guards it takes
  // only a state where no pool buffer is live (else std::logic_error).
  struct State {
    FirmwareReportReader report{"firmware report channel"};
    uint32_t exitCode = 0;
  };
  State Save() const { return {report_, exitCode_}; }
  void Reset(State state);

 private:
  void Doorbell(uint64_t now);
  void ServeMemoryRequest(uint64_t address);
  void TrapSlack(const FirmwareReport& fw);
  void Untrap(const std::pair<std::pair<uint64_t, uint64_t>, std::pair<uint64_t, uint64_t>>& slack);

  Cpu& cpu_;
  bool serveMemory_, trapSlack_;
  FirmwareReportReader report_{"firmware report channel"};
  uint32_t exitCode_ = 0;
  std::vector<uint8_t> record_;  // the report record a doorbell hands over
  // Each live buffer's trapped slack, by the buffer's address.
  std::map<uint64_t, std::pair<std::pair<uint64_t, uint64_t>, std::pair<uint64_t, uint64_t>>> trapped_;
};

}  // namespace qv::emu
