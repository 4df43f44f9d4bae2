// PciLib over PciExpressLib: which memory accesses each operation makes.
#include <gtest/gtest.h>

#include <vector>

#include <Library/PciLib.h>

#include "Kit/HostIoLib/HostBus.h"
#include "Tests/Support/DebugLibRecorder/DebugRecorder.h"
#include "Tests/Support/ScriptedBus/ScriptedBus.h"

namespace {

using qv::host::AccessLog;
using qv::host::FirstDifference;
using qv::host::MemR;
using qv::host::MemW;
using qv::host::Space;

constexpr UINT64 kWindow = 0x80000000;  // PcdPciExpressBaseAddress as shipped

class PciLib : public ::testing::Test {
 protected:
  void SetUp() override { qv::test::ResetDebugRecorder(); }

  // FirstDifference gives an empty text when both lists agree, so a failing test prints the first
  // access that differs. The expected list must name the accesses in order, with width and value.
  void ExpectAccesses(const std::vector<qv::host::Access>& expected) {
    EXPECT_EQ(FirstDifference(expected, AccessLog()), "");
  }

  qv::test::ScriptedBus bus_;
};

TEST_F(PciLib, Read8OfRegisterFcOfFunctionZero) {
  bus_.SetDefault(Space::Memory, 0x800000FC, 1, 0x5A);
  // The bus serves the library's accesses while this object is in scope, so it is created before
  // the first PCI call.
  qv::host::ScopedBus plugged(bus_);
  EXPECT_EQ(PciRead8(PCI_LIB_ADDRESS(0, 0, 0, 0xFC)), 0x5A);
  ExpectAccesses({MemR(0x800000FC, 1, 0x5A)});
  EXPECT_TRUE(qv::test::RecordedAsserts().empty());
}

TEST_F(PciLib, EachOperationIsOneAccessOfItsWidthInTheWindow) {
  // Bus 1, device 2, function 3, register 0x10.
  const UINT64 function = kWindow + (1u << 20) + (2u << 15) + (3u << 12);
  // The macro packs bus, device and function at bits 20, 15 and 12 above the register: 0x100000 +
  // 0x10000 + 0x3000 + 0x10 = 0x113010. The access is then expected at 0x80113010 in the window.
  const UINTN address = PCI_LIB_ADDRESS(1, 2, 3, 0x10);
  // The same address gets one value for 2-byte reads and another for 4-byte reads, so a read of
  // the wrong width returns the wrong value.
  bus_.SetDefault(Space::Memory, function + 0x10, 2, 0x8086);
  bus_.SetDefault(Space::Memory, function + 0x10, 4, 0x12345678);
  qv::host::ScopedBus plugged(bus_);

  EXPECT_EQ(PciRead16(address), 0x8086);
  EXPECT_EQ(PciRead32(address), 0x12345678u);
  EXPECT_EQ(PciWrite32(address, 0xFEDC0000), 0xFEDC0000u);
  // The highest function and its last aligned 4-byte register, at offset 0x0FFFFFFC.
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(255, 31, 7, 0xFFC)), 0xFFFFFFFFu);  // nothing decodes: all ones
  ExpectAccesses({MemR(function + 0x10, 2, 0x8086), MemR(function + 0x10, 4, 0x12345678),
                  MemW(function + 0x10, 4, 0xFEDC0000), MemR(kWindow + 0x0FFFFFFC, 4, 0xFFFFFFFF)});
}

TEST_F(PciLib, Or16AndAnd16AreOneReadThenOneWrite) {
  const UINT64 command = kWindow + (31u << 15) + (1u << 12) + 0x04;
  const UINTN address = PCI_LIB_ADDRESS(0, 31, 1, 0x04);
  // The second queued value differs from the 0x0106 just written, so the log shows whether
  // PciAnd16 reads the register again. Its result cannot show that, as 0x0106 and 0x0107 both give
  // 0x0100 under the mask 0xFFF8.
  bus_.QueueReads(Space::Memory, command, {0x0100, 0x0107});
  qv::host::ScopedBus plugged(bus_);

  EXPECT_EQ(PciOr16(address, 0x0006), 0x0106);
  EXPECT_EQ(PciAnd16(address, 0xFFF8), 0x0100);
  ExpectAccesses(
      {MemR(command, 2, 0x0100), MemW(command, 2, 0x0106), MemR(command, 2, 0x0107), MemW(command, 2, 0x0100)});
  // Both queued values must have been used up, one for each operation.
  EXPECT_EQ(bus_.PendingReads(), 0u);
}

TEST_F(PciLib, AddressAbove28BitsIsReported) {
  qv::host::ScopedBus plugged(bus_);
  // 0x10000000 is the first value that needs a 29th bit; 0x0FFFFFFF would still pass the mask.
  PciRead8(0x10000000);
  ASSERT_EQ(qv::test::RecordedAsserts().size(), 1u);
  EXPECT_EQ(qv::test::RecordedAsserts()[0].description, "((Address) & ~0xfffffff) == 0");
  // The report comes from PciExpressLib, so the range check is made in the lower library and not
  // in PciLib itself.
  EXPECT_EQ(qv::test::RecordedAsserts()[0].file, "PciExpressLib.cpp");
}

}  // namespace
