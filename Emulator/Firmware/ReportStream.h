// The firmware's report as the host receives it: a byte stream cut into
// the records Contract/ReportRecords.h declares, each checked against its
// kind's layout. The one decoder both machines' reports go through: the
// emulator feeds it each doorbell's record with the emulated time, the
// QEMU runner the debug console's bytes.
#pragma once

#include <Contract/ReportRecords.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace qv::emu {

// The longest fixed payload of any kind.
inline constexpr size_t kMaxReportPayloadBytes = [] {
  size_t most = 0;
  for (const auto& k : contract::report::kRecordKinds) {
    most = most < k.payloadBytes ? k.payloadBytes : most;
  }
  return most;
}();

struct ReportRecord {
  contract::report::Kind kind{};
  // The kind's fixed payload, in place: a record costs no allocation but
  // for a tail.
  std::array<uint8_t, kMaxReportPayloadBytes> payload{};
  std::vector<uint8_t> tail;
  uint64_t number = 0;       // 1 for the Begin record
  uint64_t picoseconds = 0;  // on the emulated clock, when it came (0 on QEMU)

  // The payload as its declared struct; P must be this record's kind.
  template <typename P>
  P As() const {
    static_assert(sizeof(P) <= kMaxReportPayloadBytes);
    P p;
    std::memcpy(&p, payload.data(), sizeof p);
    return p;
  }
  std::string TailText() const { return std::string(tail.begin(), tail.end()); }
  const contract::report::KindInfo& Info() const { return contract::report::kRecordKinds[static_cast<size_t>(kind)]; }
};

class ReportStream {
 public:
  // `source` names the channel in messages ("QEMU debug console").
  explicit ReportStream(std::string source) : source_(std::move(source)) {}

  // Appends bytes and returns the records they complete. Bytes before the
  // Begin record are skipped (a legacy BIOS may write to the same port
  // first); bytes after the End record are ignored. Throws InputError
  // naming the record for a malformed one, and naming both versions when
  // the firmware's is not this program's.
  std::vector<ReportRecord> Feed(std::span<const uint8_t> bytes, uint64_t picoseconds = 0);
  // The same, appending the records to `out`.
  void Feed(std::span<const uint8_t> bytes, uint64_t picoseconds, std::vector<ReportRecord>& out);

  bool Started() const { return started_; }
  bool Ended() const { return ended_; }
  const std::string& Source() const { return source_; }

 private:
  [[noreturn]] void Fail(const std::string& why) const;
  bool FindBegin();

  std::string source_;
  std::vector<uint8_t> pending_;
  bool started_ = false;
  bool ended_ = false;
  uint64_t records_ = 0;
};

}  // namespace qv::emu
