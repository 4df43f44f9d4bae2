// Dependency expressions over arbitrary bytes.
//
// Input: the expression. CheckDepex must end inside the bytes and name a
// fault exactly when its text says "(malformed: ...)"; the evaluator must
// hold only for well-formed plain expressions and give the same answer
// twice; a BEFORE/AFTER expression never holds; the text always fits its
// buffer and is terminated. ASan sees every read outside the input.
#include <Formats/Depex.h>

#include "Fuzz/Support/Finding.h"

#include <cstdint>
#include <cstring>

namespace {

using namespace qv::formats;

// Protocols whose first byte is odd count as installed.
bool OddInstalled(const FormatGuid& g, void*) { return (g.data1 & 1) != 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DepexCheck check = CheckDepex(data, size);
  FUZZ_CHECK(check.offset <= size, "fault offset 0x%llx past the %zu bytes",
             static_cast<unsigned long long>(check.offset), size);
  const bool holds = EvaluateDepex(data, size, OddInstalled, nullptr);
  FUZZ_CHECK(holds == EvaluateDepex(data, size, OddInstalled, nullptr), "evaluation is not deterministic");
  if (check.fault != DepexFault::kNone || check.kind != DepexKind::kExpression) {
    FUZZ_CHECK(!holds, "an expression that is malformed or an ordering holds");
  }
  char text[256];
  const std::uint64_t length = DepexText(data, size, text, sizeof text);
  FUZZ_CHECK(length < sizeof text && std::strlen(text) == length, "DepexText overran or miscounted");
  if (length + 1 < sizeof text) {
    const bool saysMalformed = std::strstr(text, "(malformed: ") != nullptr;
    FUZZ_CHECK(saysMalformed == (check.fault != DepexFault::kNone), "the text and the check disagree: %s", text);
  }
  return 0;
}
