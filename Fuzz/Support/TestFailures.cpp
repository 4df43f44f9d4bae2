// GoogleTest failures raised outside any test (the firmware double reports
// leaks and misuse with ADD_FAILURE) become findings.
#include "Fuzz/Support/Finding.h"

#include <gtest/gtest.h>

namespace qv::fuzz {
namespace {

class AbortOnFailure : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (result.failed()) {
      Finding("%s:%d: %s", result.file_name() != nullptr ? result.file_name() : "?", result.line_number(),
              result.message());
    }
  }
};

}  // namespace

void AbortOnTestFailures() {
  // The listener list owns what it is given.
  ::testing::UnitTest::GetInstance()->listeners().Append(new AbortOnFailure);
}

}  // namespace qv::fuzz
