// Fixture for the print-level service: a fresh module state, a fake
// firmware, and a bus that models the CMOS index and data ports.
#pragma once

#include <BuildSettings.h>
#include <Protocol/DebugMask.h>
#include <Uefi.h>

#include <array>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Kit/HostIoLib/HostBus.h"
#include "Tests/Support/FirmwareDouble/FakeFirmware.h"
#include "Tests/Support/ScriptedBus/ScriptedBus.h"

namespace qv::test {

class PrintLevelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // CMOS bytes 0x7A..0x7D, least significant first.
  void SetCmosPrintLevel(std::array<std::uint8_t, 4> bytes);

  EFI_STATUS RunConstructor();

  // The interface installed on the image handle, or nullptr.
  EFI_DEBUG_MASK_PROTOCOL* InstalledDebugMask();

  // The accesses that reading the CMOS print level makes with these bytes.
  static std::vector<qv::host::Access> CmosRead(std::array<std::uint8_t, 4> bytes);

  FakeFirmware firmware_;
  ScriptedBus bus_;
  std::array<std::uint8_t, 128> cmos_{};

 private:
  std::uint8_t cmosIndex_ = 0;
  std::optional<qv::host::ScopedBus> plugged_;
};

}  // namespace qv::test
