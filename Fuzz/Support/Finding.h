// How a fuzz target reports a broken property: one line on stderr, then
// abort, which libFuzzer records as a crash with the input that caused it.
#pragma once

namespace qv::fuzz {

[[noreturn]] void Finding(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Makes every GoogleTest failure that the firmware double reports (a leak,
// a foreign free, a call of a service it does not model) a finding. Call it
// once, from LLVMFuzzerInitialize.
void AbortOnTestFailures();

}  // namespace qv::fuzz

#define FUZZ_CHECK(condition, ...)      \
  do {                                  \
    if (!(condition)) {                 \
      ::qv::fuzz::Finding(__VA_ARGS__); \
    }                                   \
  } while (false)
