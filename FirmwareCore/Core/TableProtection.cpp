#include "TableProtection.h"

#include "PageProtection.h"
#include "ReportChannel.h"

namespace qv::firmware {

namespace {


bool mTableGuards;
TablePublisher mPublisher;

uint64_t PageUp(uint64_t size) { return (size + kPageSize - 1) & ~(kPageSize - 1); }

}  // namespace

void SetTableGuards(bool on) { mTableGuards = on; }

void SetTablePublisher(TablePublisher publisher) { mPublisher = publisher; }

void PublishTable(void* pages, const void* bytes, uint64_t length) {
  if (mPublisher != nullptr) {
    mPublisher(pages, bytes, length);
  } else {
    __builtin_memmove(pages, bytes, length);
  }
}

void ProtectTable(const void* table, uint64_t size, report::FirmwareTableKind kind, uint64_t key) {
  if (!mTableGuards) {
    return;
  }
  auto address = reinterpret_cast<uint64_t>(table);
  uint64_t pages = PageUp(size);
  Report(report::FirmwareTable{address, pages, static_cast<uint32_t>(kind), 0, key});
  ProtectPages(address, pages, kPageRead);
}

void OpenTable(const void* table, uint64_t size) {
  if (!mTableGuards) {
    return;
  }
  auto address = reinterpret_cast<uint64_t>(table);
  Report(report::FirmwareTableOpen{address, PageUp(size)});
  ProtectPages(address, PageUp(size), kPageRead | kPageWrite);
}

}  // namespace qv::firmware
