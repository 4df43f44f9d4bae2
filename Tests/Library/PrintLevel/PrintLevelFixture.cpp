/*
 * Resets the print-level service for each test and models the CMOS it reads through an index port
 * and a data port. A write to the index port stores the byte number in cmosIndex_, and a read of
 * the data port answers with that byte of cmos_, so each read depends on the write before it.
 * Tests place their bytes and arrange the fake firmware first, then run the constructor and
 * compare the bus's log with CmosRead. TearDown also fails a test in which the service asserted or
 * printed anything.
 */
#include "Tests/Library/PrintLevel/PrintLevelFixture.h"

#include <Library/PrintLevelLib.h>
#include <Protocol/DebugMask.h>

#include <gmock/gmock.h>

#include "Library/PrintLevel/PrintLevelTestSeam.h"
#include "Tests/Support/DebugLibRecorder/DebugRecorder.h"

namespace qv::test {
namespace {
constexpr std::uint64_t kCmosIndexPort = 0x70;
constexpr std::uint64_t kCmosDataPort = 0x71;
constexpr std::uint8_t kCmosPrintLevelIndex = 0x7A;
}  // namespace

void PrintLevelTest::SetUp() {
  // The level is module state that outlasts a test; without this reset, a level settled earlier
  // would answer here.
  PrintLevelResetForTest();
  ResetDebugRecorder();
  bus_.OnWrite(qv::host::Space::Port, kCmosIndexPort,
               [this](unsigned, std::uint64_t value) { cmosIndex_ = static_cast<std::uint8_t>(value & 0x7F); });
  bus_.OnRead(qv::host::Space::Port, kCmosDataPort, [this](unsigned) { return cmos_[cmosIndex_]; });
  plugged_.emplace(bus_);
}

void PrintLevelTest::TearDown() {
  plugged_.reset();
  // The service reports nothing of its own.
  EXPECT_THAT(RecordedAsserts(), ::testing::IsEmpty());
  EXPECT_THAT(RecordedMessages(), ::testing::IsEmpty());
}

void PrintLevelTest::SetCmosPrintLevel(std::array<std::uint8_t, 4> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    cmos_[kCmosPrintLevelIndex + i] = bytes[i];
  }
}

EFI_STATUS PrintLevelTest::RunConstructor() {
  return PrintLevelConstructor(firmware_.ImageHandle(), firmware_.SystemTable());
}

EFI_DEBUG_MASK_PROTOCOL* PrintLevelTest::InstalledDebugMask() {
  return static_cast<EFI_DEBUG_MASK_PROTOCOL*>(
      firmware_.FindProtocol(firmware_.ImageHandle(), gEfiDebugMaskProtocolGuid));
}

std::vector<qv::host::Access> PrintLevelTest::CmosRead(std::array<std::uint8_t, 4> bytes) {
  std::vector<qv::host::Access> accesses;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The index is written anew for each byte: write 0x7A, read bytes[0], and so on up to write
    // 0x7D, read bytes[3].
    accesses.push_back(qv::host::IoW(kCmosIndexPort, 1, kCmosPrintLevelIndex + i));
    accesses.push_back(qv::host::IoR(kCmosDataPort, 1, bytes[i]));
  }
  return accesses;
}

}  // namespace qv::test
