// What the serial console's tests share: the host-bus names their access
// logs are written in, and a fixture that starts each test with the board
// hook and the debug recorder cleared and fails it on any assertion report.
#pragma once

#include <gtest/gtest.h>

#include "Kit/HostIoLib/HostBus.h"
#include "Tests/Library/SerialConsole/TestPlatformHook.h"
#include "Tests/Support/DebugLibRecorder/DebugRecorder.h"

namespace qv::test {

using qv::host::Access;
using qv::host::AccessLog;
using qv::host::Direction;
using qv::host::FirstDifference;
using qv::host::IoR;
using qv::host::IoW;
using qv::host::MemR;
using qv::host::MemW;
using qv::host::Space;

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatformHook();
    ResetDebugRecorder();
  }
  void TearDown() override { EXPECT_TRUE(RecordedAsserts().empty()); }
};

}  // namespace qv::test
