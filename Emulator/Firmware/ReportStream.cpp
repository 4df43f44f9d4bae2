/*
 * Cuts the firmware's byte stream back into checked records. Feed queues incoming bytes in
 * pending_, lets FindBegin drop whatever precedes the Begin record, then walks from header to
 * header, testing each length against the kind's table entry before it copies the body. A record
 * cut short stays queued for the next call. started_ and ended_ gate the two ends of the stream,
 * and records_ counts the finished records for messages, numbering and the End check.
 */
#include <Firmware/ReportStream.h>

#include <Errors/InputError.h>

#include <algorithm>

namespace qv::emu {

namespace {

namespace report = contract::report;

constexpr size_t kHeaderBytes = sizeof(report::RecordHeader);
constexpr size_t kBeginBytes = kHeaderBytes + sizeof(report::Begin);

report::RecordHeader HeaderAt(const uint8_t* at) {
  report::RecordHeader h;
  std::memcpy(&h, at, sizeof h);
  return h;
}

}  // namespace

// records_ counts finished records, so the one being decoded is records_ + 1, the same number it
// would get in ReportRecord::number.
void ReportStream::Fail(const std::string& why) const {
  throw InputError(source_ + ", report record " + std::to_string(records_ + 1) + ": " + why);
}

// The Begin record is a header of its kind and size, then the magic.
bool ReportStream::FindBegin() {
  for (size_t at = 0; at + kBeginBytes <= pending_.size(); ++at) {
    report::RecordHeader h = HeaderAt(pending_.data() + at);
    uint64_t magic;
    std::memcpy(&magic, pending_.data() + at + kHeaderBytes, sizeof magic);
    if (h.kind == static_cast<uint16_t>(report::Kind::kBegin) && h.bytes == sizeof(report::Begin) &&
        magic == report::kMagic) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
      return true;
    }
  }
  // Keep what could still be the start of a Begin record.
  size_t keep = std::min(pending_.size(), kBeginBytes - 1);
  // With n bytes pending, starts 0 to n - kBeginBytes have been ruled out. A later start lacks the
  // bytes to judge it, so the last kBeginBytes - 1 stay; dropping them would lose a Begin record
  // split across two calls.
  pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(keep));
  return false;
}

std::vector<ReportRecord> ReportStream::Feed(std::span<const uint8_t> bytes, uint64_t picoseconds) {
  std::vector<ReportRecord> out;
  Feed(bytes, picoseconds, out);
  return out;
}

void ReportStream::Feed(std::span<const uint8_t> bytes, uint64_t picoseconds, std::vector<ReportRecord>& out) {
  if (ended_) {
    return;
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  if (!started_ && !(started_ = FindBegin())) {
    return;
  }
  size_t at = 0;
  while (!ended_ && pending_.size() - at >= kHeaderBytes) {
    report::RecordHeader h = HeaderAt(pending_.data() + at);
    // The kind indexes kRecordKinds below, so the range test has to come first.
    if (h.kind == 0 || h.kind >= static_cast<uint16_t>(report::Kind::kCount)) {
      Fail("unknown kind " + std::to_string(h.kind));
    }
    const report::KindInfo& info = report::kRecordKinds[h.kind];
    auto name = [&] { return std::string("(") + info.name + ")"; };
    if (h.bytes < info.payloadBytes || (info.tail == report::Tail::kNone && h.bytes != info.payloadBytes)) {
      Fail(name() + " holds " + std::to_string(h.bytes) + " bytes, its payload " + std::to_string(info.payloadBytes));
    }
    // Tested before waiting for the body, so a damaged length fails at once instead of queueing
    // bytes for a record that never completes. The subtraction cannot wrap, since a length below
    // the payload has failed above.
    if (h.bytes - info.payloadBytes > report::kMaxTailBytes) {
      Fail(name() + " has a tail of " + std::to_string(h.bytes - info.payloadBytes) + " bytes, more than " +
           std::to_string(report::kMaxTailBytes));
    }
    if (info.tail == report::Tail::kGuids && (h.bytes - info.payloadBytes) % 16 != 0) {
      Fail(name() + " has a tail that is not whole GUIDs");
    }
    // at still points at this record's header, which is decoded again on the next call.
    if (pending_.size() - at - kHeaderBytes < h.bytes) {
      break;  // the rest comes with later bytes
    }
    const uint8_t* body = pending_.data() + at + kHeaderBytes;
    ReportRecord r;
    r.kind = static_cast<report::Kind>(h.kind);
    std::memcpy(r.payload.data(), body, info.payloadBytes);
    r.tail.assign(body + info.payloadBytes, body + h.bytes);
    r.number = records_ + 1;
    r.picoseconds = picoseconds;
    if (r.kind == report::Kind::kBegin) {
      auto begin = r.As<report::Begin>();
      if (records_ != 0) {
        Fail("a second Begin record");
      }
      if (begin.version != report::kVersion) {
        throw InputError(source_ + ": the firmware's report is version " + std::to_string(begin.version) +
                         ", this program reads version " + std::to_string(report::kVersion) +
                         " (firmware and tools from different builds)");
      }
    } else if (r.kind == report::Kind::kEnd) {
      auto end = r.As<report::End>();
      // End does not count itself: after Begin and three more records, records_ is 4 and
      // end.records must be 4.
      if (end.records != records_) {
        Fail("(qv-report end) counts " + std::to_string(end.records) + " records before it, " +
             std::to_string(records_) + " came");
      }
      ended_ = true;
    }
    ++records_;
    at += kHeaderBytes + h.bytes;
    out.push_back(std::move(r));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace qv::emu
