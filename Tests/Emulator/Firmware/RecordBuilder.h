// A firmware report built record by record, as the firmware sends it, for
// the host decoder's tests.
#pragma once

#include <Contract/ReportRecords.h>
#include <Contract/ServiceCatalogue.h>
#include <Firmware/ServiceName.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace qv::emu::testing {

namespace report = contract::report;

// Keeps the report as one flat run of bytes, each record a header, its payload and an optional
// tail. Nothing is checked for sense, so tests can also build reports that the reader must refuse.
// The adding methods return the builder so that calls can be chained.
class RecordBuilder {
 public:
  // Opens with the Begin record; `begin` false leaves it out.
  explicit RecordBuilder(bool begin = true) {
    // Begin counts as a record like the others, so an End after Begin and one Call carries 2.
    if (begin) Add(report::Begin{report::kMagic, report::kVersion, static_cast<uint32_t>(report::Platform::kQ35)});
  }

  // The payload is copied as raw memory, so P must be a plain struct with a kKind. The size in the
  // header covers payload and tail but not the header itself.
  template <typename P>
  RecordBuilder& Add(const P& payload, const void* tail = nullptr, size_t tailBytes = 0) {
    report::RecordHeader h{static_cast<uint16_t>(P::kKind), 0, static_cast<uint32_t>(sizeof(P) + tailBytes)};
    Append(&h, sizeof h);
    Append(&payload, sizeof payload);
    Append(tail, tailBytes);
    ++records_;
    return *this;
  }
  // Text has to be passed as a string_view: a bare literal would choose the pointer overload above
  // and send an empty tail.
  template <typename P>
  RecordBuilder& Add(const P& payload, std::string_view tail) {
    return Add(payload, tail.data(), tail.size());
  }
  template <typename P>
  RecordBuilder& Add(const P& payload, const std::vector<uint8_t>& tail) {
    return Add(payload, tail.data(), tail.size());
  }

  RecordBuilder& Call(ServiceName service, uint64_t caller, uint64_t stack) {
    return Add(report::Call{Index(service), 0, caller, stack});
  }
  RecordBuilder& Return(ServiceName service, uint64_t status, bool injected = false) {
    return Add(report::Return{Index(service), injected ? 1u : 0u, status});
  }
  RecordBuilder& PoolAlloc(uint64_t address, uint64_t size, ServiceName service, uint64_t caller) {
    return Add(report::PoolAlloc{address, size, Index(service), 0, caller});
  }
  RecordBuilder& Guard(uint64_t address, uint64_t size, report::GuardKind kind, uint64_t buffer = 0) {
    return Add(report::Guard{address, size, static_cast<uint32_t>(kind), 0, buffer});
  }
  RecordBuilder& Protect(uint64_t address, uint64_t size, uint32_t access, const char* name) {
    report::Protect p{address, size, access, 0, {}};
    // Fills the rest of the field with zeros; a name as long as the field gets no terminator.
    std::strncpy(p.name, name, sizeof p.name);
    return Add(p);
  }
  RecordBuilder& Image(uint64_t base, uint64_t size, uint64_t preferred, uint64_t entry, uint32_t relocations) {
    return Add(report::Image{base, size, preferred, entry, relocations, 11});
  }
  // The count is read before Add raises it, so End does not count itself.
  RecordBuilder& End() { return Add(report::End{records_}); }

  // The raw bytes, for a fixture that needs to break them.
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  static uint32_t Index(ServiceName service) { return contract::ServiceIndex(service.name); }
  void Append(const void* bytes, size_t n) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    // Without a tail the pointer is null and there is nothing to insert.
    if (n != 0) bytes_.insert(bytes_.end(), b, b + n);
  }

  std::vector<uint8_t> bytes_;
  // Raised by Add alone; bytes put in through Bytes() are not counted.
  uint64_t records_ = 0;
};

}  // namespace qv::emu::testing
