// Dependency expressions: their form, their value against a set of
// installed protocols, and their text.
#include <Formats/Depex.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::formats {
namespace {

constexpr FormatGuid kA{0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr FormatGuid kB{0xCAFEF00D, 0x0102, 0x0304, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}};

// An expression written opcode by opcode: a byte, or an opcode and its GUID.
struct Op {
  uint8_t opcode;
  // Null for an opcode that takes no operand; Bytes then writes the opcode alone.
  const FormatGuid* guid = nullptr;
};

std::vector<uint8_t> Bytes(std::initializer_list<Op> ops) {
  std::vector<uint8_t> out;
  for (const Op& op : ops) {
    out.push_back(op.opcode);
    if (op.guid != nullptr) {
      // Copies the 16 bytes of the GUID as they lie in memory, so its integer fields enter the
      // expression in the byte order of the host.
      const auto* p = reinterpret_cast<const uint8_t*>(op.guid);
      out.insert(out.end(), p, p + 16);
    }
  }
  return out;
}

// Stands for the set of installed protocols: kA is there, everything else is missing. The context
// pointer is not used.
bool OnlyA(const FormatGuid& g, void*) { return g == kA; }

struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  DepexFault fault;
  // Compared only when a fault is expected.
  uint64_t offset;  // of the fault
  // False in every faulty case, since the evaluator is run on those too and must not let a
  // malformed expression hold.
  bool value;       // with only kA installed, when well formed
};

std::vector<Case> Cases() {
  // One value more than the stack holds. Each TRUE is one byte, so the push that overflows is at
  // offset kDepexStackDepth.
  std::vector<uint8_t> deep(kDepexStackDepth + 1, kDepexTrue);
  deep.push_back(kDepexEnd);
  // Fills the stack exactly, then folds it with one AND fewer than there are values, which leaves
  // the single value END needs.
  std::vector<uint8_t> deepest(kDepexStackDepth, kDepexTrue);
  for (uint32_t i = 1; i < kDepexStackDepth; ++i) deepest.push_back(kDepexAnd);
  deepest.push_back(kDepexEnd);
  std::vector<uint8_t> truncated = Bytes({{kDepexPush, &kA}, {kDepexEnd}});
  // Keeps the opcode and 15 of the 16 GUID bytes. The fault is reported at the opcode, offset 0,
  // and not where the bytes run out.
  truncated.resize(1 + 15);
  // Offsets follow from the sizes: a PUSH, BEFORE or AFTER takes 17 bytes with its GUID, any other
  // opcode one. An AND after a single PUSH is thus at 17, and a byte after BEFORE and END at 18. A
  // missing END is reported at the size of the expression.
  return {
      {"push_a_and_b", Bytes({{kDepexPush, &kA}, {kDepexPush, &kB}, {kDepexAnd}, {kDepexEnd}}), DepexFault::kNone, 0,
       false},
      {"push_a_or_b", Bytes({{kDepexPush, &kA}, {kDepexPush, &kB}, {kDepexOr}, {kDepexEnd}}), DepexFault::kNone, 0,
       true},
      {"not_b", Bytes({{kDepexPush, &kB}, {kDepexNot}, {kDepexEnd}}), DepexFault::kNone, 0, true},
      {"true", Bytes({{kDepexTrue}, {kDepexEnd}}), DepexFault::kNone, 0, true},
      {"false_or_not_true", Bytes({{kDepexFalse}, {kDepexTrue}, {kDepexNot}, {kDepexOr}, {kDepexEnd}}),
       DepexFault::kNone, 0, false},
      {"sor_then_push_a", Bytes({{kDepexSor}, {kDepexPush, &kA}, {kDepexEnd}}), DepexFault::kNone, 0, true},
      {"byte_after_end", Bytes({{kDepexTrue}, {kDepexEnd}, {kDepexEnd}}), DepexFault::kAfterEnd, 2, false},
      {"byte_after_before_end", Bytes({{kDepexBefore, &kA}, {kDepexEnd}, {0x00}}), DepexFault::kAfterEnd, 18, false},
      {"full_stack", deepest, DepexFault::kNone, 0, true},
      {"empty", {}, DepexFault::kEmpty, 0, false},
      {"no_end", Bytes({{kDepexPush, &kA}}), DepexFault::kNoEnd, 17, false},
      {"and_underflow", Bytes({{kDepexPush, &kA}, {kDepexAnd}, {kDepexEnd}}), DepexFault::kUnderflow, 17, false},
      {"not_on_empty", Bytes({{kDepexNot}, {kDepexEnd}}), DepexFault::kUnderflow, 0, false},
      {"end_on_empty", Bytes({{kDepexEnd}}), DepexFault::kUnderflow, 0, false},
      {"two_values_at_end", Bytes({{kDepexTrue}, {kDepexTrue}, {kDepexEnd}}), DepexFault::kNotOneValue, 2, false},
      {"overflow", deep, DepexFault::kOverflow, kDepexStackDepth, false},
      {"unknown_opcode", Bytes({{kDepexTrue}, {0x0A}, {kDepexEnd}}), DepexFault::kUnknownOpcode, 1, false},
      {"truncated_guid", truncated, DepexFault::kTruncatedGuid, 0, false},
      {"sor_not_first", Bytes({{kDepexTrue}, {kDepexSor}, {kDepexEnd}}), DepexFault::kSorNotFirst, 1, false},
      {"before_not_alone", Bytes({{kDepexBefore, &kA}, {kDepexTrue}, {kDepexEnd}}), DepexFault::kOrderNotAlone, 0,
       false},
      {"after_not_first", Bytes({{kDepexTrue}, {kDepexAfter, &kA}, {kDepexEnd}}), DepexFault::kOrderNotAlone, 1, false},
  };
}

TEST(Depex, FormAndValueOfEachCase) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    DepexCheck check = CheckDepex(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(check.fault, c.fault) << DepexFaultText(check.fault);
    if (c.fault != DepexFault::kNone) {
      EXPECT_EQ(check.offset, c.offset);
    }
    // Runs on faulty expressions as well, without relying on CheckDepex having been called first.
    EXPECT_EQ(EvaluateDepex(c.bytes.data(), c.bytes.size(), OnlyA, nullptr), c.value);
  }
}

TEST(Depex, BeforeAndAfterNameTheirFile) {
  auto before = Bytes({{kDepexBefore, &kB}, {kDepexEnd}});
  DepexCheck check = CheckDepex(before.data(), before.size());
  EXPECT_EQ(check.fault, DepexFault::kNone);
  EXPECT_EQ(check.kind, DepexKind::kBefore);
  EXPECT_EQ(check.target, kB);
  // They are orderings, not conditions: the evaluator never says they hold.
  EXPECT_FALSE(EvaluateDepex(before.data(), before.size(), OnlyA, nullptr));
  auto after = Bytes({{kDepexAfter, &kA}, {kDepexEnd}});
  EXPECT_EQ(CheckDepex(after.data(), after.size()).kind, DepexKind::kAfter);
  auto sor = Bytes({{kDepexSor}, {kDepexTrue}, {kDepexEnd}});
  // SOR does not change the value of the expression; the check reports it as a flag of its own.
  EXPECT_TRUE(CheckDepex(sor.data(), sor.size()).scheduleOnRequest);
}

// The result is read up to its terminator, so room must be at least 1. Of a room of 4, three
// characters are text.
std::string Text(const std::vector<uint8_t>& bytes, size_t room = 512) {
  std::vector<char> out(room);
  DepexText(bytes.data(), bytes.size(), out.data(), out.size());
  return out.data();
}

TEST(Depex, Text) {
  EXPECT_EQ(Text(Bytes({{kDepexPush, &kA}, {kDepexPush, &kB}, {kDepexAnd}, {kDepexEnd}})),
            "PUSH 11111111-2222-3333-4455-66778899AABB PUSH CAFEF00D-0102-0304-0506-0708090A0B0C AND END");
  EXPECT_EQ(Text(Bytes({{kDepexSor}, {kDepexTrue}, {kDepexNot}, {kDepexEnd}})), "SOR TRUE NOT END");
  // The opcodes read before the fault are still written, followed by the reason and the offset.
  EXPECT_EQ(Text(Bytes({{kDepexTrue}, {0x0A}, {kDepexEnd}})), "TRUE (malformed: unknown opcode 0x0A at offset 0x0001)");
  // The faulty opcode itself is named too when it is a known one.
  EXPECT_EQ(Text(Bytes({{kDepexAnd}, {kDepexEnd}})), "AND (malformed: stack underflow at offset 0x0000)");
  EXPECT_EQ(Text({}), "(malformed: empty expression at offset 0x0000)");
  EXPECT_EQ(Text(Bytes({{kDepexTrue}, {kDepexEnd}, {kDepexTrue}})),
            "TRUE END (malformed: bytes after END at offset 0x0002)");
  // Cut to fit, always terminated.
  EXPECT_EQ(Text(Bytes({{kDepexTrue}, {kDepexEnd}}), 4), "TRU");
}

}  // namespace
}  // namespace qv::formats
