// A guarded run's report read into memory faults, as QEMU's page faults
// arrive: each guard and protection gives its kind, the error code its
// access, and a fault no guard explains stays an ordinary fault.
#include <Contract/ReportChannel.h>
#include <Firmware/FirmwareReport.h>
#include <Machine/MemoryFaults.h>
#include <Report/FromFirmware.h>

#include "RecordBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::emu {
namespace {

using ::testing::HasSubstr;

using testing::RecordBuilder;
namespace report = contract::report;
using report::GuardKind;

// A buffer at 0x351FE8 (24 bytes, its guard at 0x352000), one freed at
// 0x356000, one freed at 0x358000 whose page left the quarantine, the stack
// guard, page 0, the image's protections and a read-only HOB list.
RecordBuilder Guarded() {
  // Returned without its End record, so that each test can add the fault it is about before the
  // report is closed.
  RecordBuilder b;
  // The 24-byte buffer ends exactly at its guard, 0x351FE8 + 0x18 = 0x352000, so one byte too far
  // hits the guard; the buffer at 0x354000 has its guard in front instead. A guard must name a
  // live buffer, so each kFreed guard is sent before the PoolFree of its buffer. The Unguard then
  // lifts the one at 0x358000 again.
  b.Image(0x1000000, 0x5000, 0x140000000, 0x1001000, 3)
      .PoolAlloc(0x351FE8, 24, "AllocatePool", 0x1001288)
      .Guard(0x352000, 0x1000, GuardKind::kPool, 0x351FE8)
      .PoolAlloc(0x354000, 16, "AllocatePool", 0x1001300)
      .Guard(0x353000, 0x1000, GuardKind::kPool, 0x354000)
      .PoolAlloc(0x356FF0, 16, "AllocatePool", 0x1001400)
      .Guard(0x357000, 0x1000, GuardKind::kPool, 0x356FF0)
      .Guard(0x356000, 0x1000, GuardKind::kFreed, 0x356FF0)
      .Add(report::PoolFree{0x356FF0})
      .PoolAlloc(0x358FF0, 16, "AllocatePool", 0x1001500)
      .Guard(0x359000, 0x1000, GuardKind::kPool, 0x358FF0)
      .Guard(0x358000, 0x1000, GuardKind::kFreed, 0x358FF0)
      .Add(report::PoolFree{0x358FF0})
      .Add(report::Unguard{0x358000, 0x1000})
      .Add(report::FirmwareTable{0x400000, 0x1000, static_cast<uint32_t>(report::FirmwareTableKind::kHobList), 0, 0})
      .Guard(0x0, 0x1000, GuardKind::kNull)
      .Guard(0x2000000, 0x1000, GuardKind::kStack)
      .Protect(0x1000000, 0x1000, report::kAccessRead, "headers")
      .Protect(0x1001000, 0x2000, report::kAccessRead | report::kAccessExecute, ".text")
      .Protect(0x1003000, 0x1000, report::kAccessRead | report::kAccessWrite, ".data")
      .Call("CopyMem", 0x1001100, 0x20FFF00);
  return b;
}

// The run ended with the firmware's fault exit, read as QEMU's runner reads it.
RunResult Ended(RecordBuilder b) {
  // The builder was passed by value, so closing it here leaves the caller's copy open. End has to
  // follow the fault because it counts the records before it.
  b.End();
  FirmwareReportReader reader("test");
  reader.Bytes(b.Bytes());
  RunResult r;
  // The first call settles the stop from the records and the exit code. The second reads the same
  // report against its guards and adds the memory fault to that result.
  ApplyFirmwareReport(reader.Report(), MachineEnd{static_cast<uint32_t>(contract::ExitCode::kFault), StopKind::Returned, ""}, r);
  ApplyReportedMemoryFault(reader.Report(), r);
  return r;
}

// A page fault (vector 14) with its error code, RIP and CR2; no service.
report::Fault PageFault(uint64_t errorCode, uint64_t rip, uint64_t cr2) {
  // With no service named, the fault lies in the image's own code, and RIP is itself the place to
  // report.
  return report::Fault{14, errorCode, rip, cr2, report::kNoService, 0, 0};
}

struct PageFaultCase {
  const char* name;
  report::Fault fault;
  const char* kind;  // nullptr: no guard explains it
  const char* access;
  // The distance from the buffer's start, signed so that -1 can mean the byte before it. An empty
  // value means that the fault belongs to no buffer, as with page 0 or the stack.
  std::optional<int64_t> offset;
  const char* table = "";
};

TEST(MemoryFaultsTest, QemuPageFaultsAreReadAgainstTheGuards) {
  // In the error code, bit 0 says that the page was present, bit 1 that the access was a write and
  // bit 4 that it was an instruction fetch. Guard hits therefore come as 0x0 or 0x2 and protection
  // violations as 0x3 or 0x11. In the first case 0x352000 - 0x351FE8 gives the offset 24.
  const PageFaultCase cases[] = {
      {"store past a buffer", PageFault(0x2, 0x10011BC, 0x352000), "heap-overflow", "write", 24},
      {"read before a buffer, guard before", PageFault(0x0, 0x10011D6, 0x353FFF), "heap-underflow", "read", -1},
      {"read of a freed buffer", PageFault(0x0, 0x10011EB, 0x356FF0), "use-after-free", "read", 0},
      {"read of page 0", PageFault(0x0, 0x100121E, 0x8), "null-access", "read", std::nullopt},
      {"push below the stack", PageFault(0x2, 0x10012AF, 0x2000FF8), "stack-overflow", "write", std::nullopt},
      {"store into code", PageFault(0x3, 0x100124A, 0x100129B), "write-to-code", "write", std::nullopt},
      {"store into the headers", PageFault(0x3, 0x100124A, 0x1000040), "write-to-read-only", "write", std::nullopt},
      {"fetch from data", PageFault(0x11, 0x1003020, 0x1003020), "execute-from-data", "fetch", std::nullopt},
      {"store into the HOB list", PageFault(0x3, 0x10011BC, 0x400010), "write-to-firmware-table", "write",
       std::nullopt, "the HOB list"},
      {"an address no guard covers", PageFault(0x2, 0x10011BC, 0x7000000), nullptr, nullptr, std::nullopt},
      {"a freed page mapped again for reuse", PageFault(0x2, 0x10011BC, 0x358FF0), nullptr, nullptr, std::nullopt},
      {"a read the protection allows", PageFault(0x1, 0x10011BC, 0x1001000), nullptr, nullptr, std::nullopt},
  };
  for (const PageFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordBuilder b = Guarded();
    b.Add(c.fault);
    RunResult r = Ended(b);
    // The exit code is the same whether or not a guard explains the fault.
    EXPECT_EQ(r.ExitCode(), 3);
    // An unexplained fault must keep its ordinary page fault message and gain no memory fault, so
    // the checks below do not apply to it.
    if (c.kind == nullptr) {
      EXPECT_FALSE(r.memoryFault);
      EXPECT_THAT(r.stopMessage, HasSubstr("page fault"));
      continue;
    }
    ASSERT_TRUE(r.memoryFault);
    EXPECT_EQ(r.memoryFault->kind, c.kind);
    EXPECT_EQ(r.memoryFault->access, c.access);
    EXPECT_EQ(r.memoryFault->buffer.has_value(), c.offset.has_value());
    if (c.offset) {
      EXPECT_EQ(r.memoryFault->bufferOffset, *c.offset);
    }
    // The image was reported at 0x1000000, so a RIP of 0x10011BC becomes the offset 0x11BC.
    EXPECT_EQ(r.memoryFault->imageOffset, r.memoryFault->rip - 0x1000000);
    EXPECT_EQ(r.memoryFault->table, c.table);
    EXPECT_THAT(r.stopMessage, HasSubstr(std::string(c.kind) + ": "));
  }
}

// RIP 0x104000 lies outside the image and would tell its author nothing. As the record names a
// service, the fault is placed at the caller, 0x1001100, which is offset 0x1100 in the image.
TEST(MemoryFaultsTest, AFaultInsideAServiceIsPlacedAtTheImagesCall) {
  RecordBuilder b = Guarded();
  b.Add(report::Fault{14, 0x2, 0x104000, 0x352000, contract::ServiceIndex("CopyMem"), 0, 0x1001100});
  RunResult r = Ended(b);
  ASSERT_TRUE(r.memoryFault);
  EXPECT_EQ(r.memoryFault->kind, "heap-overflow");
  EXPECT_EQ(r.memoryFault->service, "CopyMem");
  EXPECT_EQ(r.memoryFault->rip, 0x1001100u);
  EXPECT_EQ(r.memoryFault->imageOffset, 0x1100u);
  EXPECT_THAT(r.stopMessage, HasSubstr("in CopyMem called from 0x1001100"));
}

TEST(MemoryFaultsTest, ARefusedFreeNamesTheFreedBuffer) {
  RecordBuilder b = Guarded();
  // No page fault takes place here: the firmware itself refused the free and reports it. The
  // buffer is found by its address among those already freed, so the reader has to remember
  // buffers after their PoolFree.
  b.Add(report::PoolFault{static_cast<uint32_t>(report::PoolFaultKind::kDoubleFree), 1, 0x356FF0, 0x1001219, 0x356FF0,
                          contract::ServiceIndex("FreePool"), 0});
  RunResult r = Ended(b);
  ASSERT_TRUE(r.memoryFault);
  EXPECT_EQ(r.memoryFault->kind, "double-free");
  EXPECT_EQ(r.memoryFault->access, "free");
  EXPECT_EQ(r.memoryFault->service, "FreePool");
  EXPECT_THAT(r.stopMessage, HasSubstr("FreePool of 0x356FF0"));
  ASSERT_TRUE(r.memoryFault->buffer);
  // 0x1001400 is where this buffer was allocated, not where it was freed the second time, which is
  // 0x1001219.
  EXPECT_EQ(r.memoryFault->buffer->caller, 0x1001400u) << "the freed buffer, not a live one";
  EXPECT_EQ(r.ExitCode(), 3);
}

}  // namespace
}  // namespace qv::emu
