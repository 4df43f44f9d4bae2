// A guarded run's report read into memory faults, as QEMU's page faults
// arrive: each guard and protection gives its kind, the error code its
// access, and a fault no guard explains stays an ordinary fault.
#include <Firmware/FirmwareReport.h>
#include <Machine/MemoryFaults.h>
#include <Report/FromFirmware.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::emu {
namespace {

using ::testing::HasSubstr;

// A buffer at 0x351FE8 (24 bytes, its guard at 0x352000), one freed at
// 0x356000, one freed at 0x358000 whose page left the quarantine, the stack
// guard, page 0, the image's protections and a read-only HOB list.
constexpr const char* kGuarded =
    "qv-report begin 2\n"
    "image 0x1000000 0x5000 0x140000000 0x1001000 3 11\n"
    "pool-alloc 0x351FE8 24 AllocatePool 0x1001288\n"
    "guard 0x352000 0x1000 pool 0x351FE8\n"
    "pool-alloc 0x354000 16 AllocatePool 0x1001300\n"
    "guard 0x353000 0x1000 pool 0x354000\n"
    "pool-alloc 0x356FF0 16 AllocatePool 0x1001400\n"
    "guard 0x357000 0x1000 pool 0x356FF0\n"
    "guard 0x356000 0x1000 freed 0x356FF0\n"
    "pool-free 0x356FF0\n"
    "pool-alloc 0x358FF0 16 AllocatePool 0x1001500\n"
    "guard 0x359000 0x1000 pool 0x358FF0\n"
    "guard 0x358000 0x1000 freed 0x358FF0\n"
    "pool-free 0x358FF0\n"
    "unguard 0x358000 0x1000\n"
    "firmware-table 0x400000 0x1000 hob-list\n"
    "guard 0x0 0x1000 null\n"
    "guard 0x2000000 0x1000 stack\n"
    "protect 0x1000000 0x1000 r-- headers\n"
    "protect 0x1001000 0x2000 r-x .text\n"
    "protect 0x1003000 0x1000 rw- .data\n"
    "call CopyMem 0x1001100 0x20FFF00\n";

// One page fault and the answer expected for it. A null kind marks a fault that must stay an
// ordinary one, and its access, offset and table are then not looked at.
struct PageFaultCase {
  const char* name;
  const char* fault;  // the line's fields after "fault 14"
  const char* kind;   // nullptr: no guard explains it
  const char* access;
  // Distance from the buffer's first byte, negative below it. The 24-byte buffer at 0x351FE8 ends
  // at 0x352000, so a store there is at 24; a read at 0x353FFF, just under the buffer at 0x354000,
  // is at -1. Empty when the fault has no buffer to name.
  std::optional<int64_t> offset;
  const char* table = "";
};

TEST(MemoryFaultsTest, QemuPageFaultsAreReadAgainstTheGuards) {
  // The fields start with the error code, the instruction's address and the faulting address. In
  // an x86 page fault code, bit 0 means the page was present and its protection refused the
  // access, bit 1 a write and bit 4 an instruction fetch. So 0x2 is a write to an unmapped page,
  // 0x3 a write to a protected one and 0x11 a fetch from a page that may not execute.
  const PageFaultCase cases[] = {
      {"store past a buffer", "0x2 0x10011BC 0x352000 - 0x0", "heap-overflow", "write", 24},
      {"read before a buffer, guard before", "0x0 0x10011D6 0x353FFF - 0x0", "heap-underflow", "read", -1},
      {"read of a freed buffer", "0x0 0x10011EB 0x356FF0 - 0x0", "use-after-free", "read", 0},
      {"read of page 0", "0x0 0x100121E 0x8 - 0x0", "null-access", "read", std::nullopt},
      {"push below the stack", "0x2 0x10012AF 0x2000FF8 - 0x0", "stack-overflow", "write", std::nullopt},
      {"store into code", "0x3 0x100124A 0x100129B - 0x0", "write-to-code", "write", std::nullopt},
      {"store into the headers", "0x3 0x100124A 0x1000040 - 0x0", "write-to-read-only", "write", std::nullopt},
      {"fetch from data", "0x11 0x1003020 0x1003020 - 0x0", "execute-from-data", "fetch", std::nullopt},
      {"store into the HOB list", "0x3 0x10011BC 0x400010 - 0x0", "write-to-firmware-table", "write", std::nullopt,
       "the HOB list"},
      {"an address no guard covers", "0x2 0x10011BC 0x7000000 - 0x0", nullptr, nullptr, std::nullopt},
      {"a freed page mapped again for reuse", "0x2 0x10011BC 0x358FF0 - 0x0", nullptr, nullptr, std::nullopt},
      {"a read the protection allows", "0x1 0x10011BC 0x1001000 - 0x0", nullptr, nullptr, std::nullopt},
  };
  for (const PageFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareReportReader reader("test");
    reader.Text(std::string(kGuarded) + "fault 14 " + c.fault + "\nqv-report end\n");
    RunResult r;
    // The order matters: the report is first applied as an ordinary stop, then the second call
    // looks for a guard or protection that explains the fault.
    ApplyFirmwareReport(reader.Report(), r);
    ApplyReportedMemoryFault(reader.Report(), r);
    EXPECT_EQ(r.ExitCode(), 3);
    // This branch must leave the loop body before the checks below, which build a std::string from
    // kind and would do so from a null pointer.
    if (c.kind == nullptr) {
      EXPECT_FALSE(r.memoryFault);
      EXPECT_THAT(r.stopMessage, HasSubstr("page fault"));
      continue;
    }
    ASSERT_TRUE(r.memoryFault);
    EXPECT_EQ(r.memoryFault->kind, c.kind);
    EXPECT_EQ(r.memoryFault->access, c.access);
    // A buffer is named exactly when the case gives an offset: the heap kinds have one, page 0,
    // the stack and the protections do not.
    EXPECT_EQ(r.memoryFault->buffer.has_value(), c.offset.has_value());
    if (c.offset) {
      EXPECT_EQ(r.memoryFault->bufferOffset, *c.offset);
    }
    // The image is loaded at 0x1000000 in the report, so an instruction at 0x10011BC has image
    // offset 0x11BC.
    EXPECT_EQ(r.memoryFault->imageOffset, r.memoryFault->rip - 0x1000000);
    EXPECT_EQ(r.memoryFault->table, c.table);
    EXPECT_THAT(r.stopMessage, HasSubstr(std::string(c.kind) + ": "));
  }
}

TEST(MemoryFaultsTest, AFaultInsideAServiceIsPlacedAtTheImagesCall) {
  FirmwareReportReader reader("test");
  // The faulting instruction at 0x104000 lies below the image, which starts at 0x1000000. The last
  // two fields name the service and the image's call to it, and that call becomes the reported
  // rip.
  reader.Text(std::string(kGuarded) + "fault 14 0x2 0x104000 0x352000 CopyMem 0x1001100\nqv-report end\n");
  RunResult r;
  ApplyFirmwareReport(reader.Report(), r);
  ApplyReportedMemoryFault(reader.Report(), r);
  ASSERT_TRUE(r.memoryFault);
  EXPECT_EQ(r.memoryFault->kind, "heap-overflow");
  EXPECT_EQ(r.memoryFault->service, "CopyMem");
  EXPECT_EQ(r.memoryFault->rip, 0x1001100u);
  EXPECT_EQ(r.memoryFault->imageOffset, 0x1100u);
  EXPECT_THAT(r.stopMessage, HasSubstr("in CopyMem called from 0x1001100"));
}

TEST(MemoryFaultsTest, ARefusedFreeNamesTheFreedBuffer) {
  FirmwareReportReader reader("test");
  // This stop comes from a refused free, with no page fault line, yet it must end in the same
  // memory fault record and exit code.
  reader.Text(std::string(kGuarded) + "pool-fault double-free 0x356FF0 0x1001219 0x356FF0\nqv-report end\n");
  RunResult r;
  ApplyFirmwareReport(reader.Report(), r);
  ApplyReportedMemoryFault(reader.Report(), r);
  ASSERT_TRUE(r.memoryFault);
  EXPECT_EQ(r.memoryFault->kind, "double-free");
  EXPECT_EQ(r.memoryFault->access, "free");
  ASSERT_TRUE(r.memoryFault->buffer);
  // 0x1001400 is the caller on the pool-alloc line of 0x356FF0, so the record of the allocation
  // must outlive its pool-free line.
  EXPECT_EQ(r.memoryFault->buffer->caller, 0x1001400u) << "the freed buffer, not a live one";
  EXPECT_EQ(r.ExitCode(), 3);
}

}  // namespace
}  // namespace qv::emu
