/*
 * Decodes, checks, evaluates and prints dependency expressions, a postfix code of one-byte
 * opcodes, some followed by a 16-byte GUID. NextDepexOp is the one decoder: CheckDepex,
 * EvaluateDepex and DepexText each run it from offset 0 with a cursor of their own, so no state
 * outlives a call. CheckDepex tracks only the depth of the stack, not its values. The other two
 * call it first: EvaluateDepex needs its verdict to index a fixed stack without tests, and
 * DepexText to know where to stop and what to report.
 */
#include <Formats/Depex.h>

namespace qv::formats {

namespace {

constexpr uint64_t kGuidSize = 16;

bool TakesGuid(uint8_t opcode) { return opcode == kDepexPush || opcode == kDepexBefore || opcode == kDepexAfter; }

// The caller must have 16 bytes at `p`. The first three fields are little-endian and the last
// eight bytes keep their order, so 78 56 34 12 gives data1 = 0x12345678.
FormatGuid GuidAt(const uint8_t* p) {
  FormatGuid g;
  g.data1 = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
            static_cast<uint32_t>(p[3]) << 24;
  g.data2 = static_cast<uint16_t>(p[4] | p[5] << 8);
  g.data3 = static_cast<uint16_t>(p[6] | p[7] << 8);
  for (int i = 0; i < 8; ++i) {
    g.data4[i] = p[8 + i];
  }
  return g;
}

// Starts from a fresh DepexCheck, so a faulty expression reports default kind, target and
// scheduleOnRequest even when a valid SOR came first.
DepexCheck Fault(DepexFault fault, const DepexOp& op) {
  DepexCheck check;
  check.fault = fault;
  check.offset = op.offset;
  check.opcode = op.opcode;
  return check;
}

// A bounded writer for DepexText.
struct TextOut {
  char* out;
  uint64_t size;
  uint64_t used = 0;

  void Put(char c) {
    // Keeps one byte for the NUL and drops what does not fit: size 4 takes three characters.
    // Written as `used + 1` because `size - 1` would wrap for size 0.
    if (used + 1 < size) {
      out[used++] = c;
    }
  }
  void Text(const char* text) {
    for (; *text != '\0'; ++text) {
      Put(*text);
    }
  }
  void Hex(uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Highest digit first; bits above `digits` nibbles are not printed, so Hex(0x12345, 4) writes
    // 2345.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      Put(kDigits[(value >> shift) & 0xF]);
    }
  }
  void Guid(const FormatGuid& g) {
    Hex(g.data1, 8);
    Put('-');
    Hex(g.data2, 4);
    Put('-');
    Hex(g.data3, 4);
    Put('-');
    Hex(g.data4[0], 2);
    Hex(g.data4[1], 2);
    Put('-');
    for (int i = 2; i < 8; ++i) {
      Hex(g.data4[i], 2);
    }
  }
  uint64_t Finish() {
    if (size != 0) {
      out[used] = '\0';
    }
    return used;
  }
};

// Null doubles as the test for an unknown opcode in NextDepexOp and CheckDepex, so an opcode
// without a name here is not decoded.
const char* OpcodeName(uint8_t opcode) {
  switch (opcode) {
    case kDepexBefore: return "BEFORE";
    case kDepexAfter: return "AFTER";
    case kDepexPush: return "PUSH";
    case kDepexAnd: return "AND";
    case kDepexOr: return "OR";
    case kDepexNot: return "NOT";
    case kDepexTrue: return "TRUE";
    case kDepexFalse: return "FALSE";
    case kDepexEnd: return "END";
    case kDepexSor: return "SOR";
  }
  return nullptr;
}

// The first byte after END.
DepexCheck AfterEnd(uint64_t offset) {
  DepexCheck check;
  check.fault = DepexFault::kAfterEnd;
  check.offset = offset;
  return check;
}

}  // namespace

const char* DepexFaultText(DepexFault fault) {
  switch (fault) {
    case DepexFault::kNone: return "well formed";
    case DepexFault::kEmpty: return "empty expression";
    case DepexFault::kNoEnd: return "no END";
    case DepexFault::kUnderflow: return "stack underflow";
    case DepexFault::kOverflow: return "stack overflow";
    case DepexFault::kUnknownOpcode: return "unknown opcode";
    case DepexFault::kTruncatedGuid: return "truncated GUID";
    case DepexFault::kSorNotFirst: return "SOR not first";
    case DepexFault::kOrderNotAlone: return "BEFORE or AFTER not alone";
    case DepexFault::kNotOneValue: return "END leaves more than one value";
    case DepexFault::kAfterEnd: return "bytes after END";
  }
  return "?";
}

bool NextDepexOp(const uint8_t* bytes, uint64_t size, uint64_t* at, DepexOp* op) {
  if (*at >= size) {
    return false;
  }
  // Offset and opcode are set before either failure below, which lets CheckDepex tell an unknown
  // opcode from a truncated GUID. `*at` moves only on success.
  op->offset = *at;
  op->opcode = bytes[*at];
  if (OpcodeName(op->opcode) == nullptr) {
    return false;
  }
  if (TakesGuid(op->opcode)) {
    // Bytes left after the opcode; this cannot wrap, as `*at < size`. A PUSH at offset 0 needs
    // size 17: with 16, only 15 are left.
    if (size - *at - 1 < kGuidSize) {
      return false;
    }
    op->guid = GuidAt(bytes + *at + 1);
    *at += 1 + kGuidSize;
  } else {
    *at += 1;
  }
  return true;
}

DepexCheck CheckDepex(const uint8_t* bytes, uint64_t size) {
  DepexCheck result;
  uint64_t at = 0;
  uint32_t depth = 0;
  DepexOp op;
  for (uint64_t index = 0;; ++index) {
    const uint64_t before = at;
    if (!NextDepexOp(bytes, size, &at, &op)) {
      if (before >= size) {
        // At the end of the bytes NextDepexOp writes nothing, so `op` still describes the previous
        // opcode and is overwritten here.
        op.offset = before;
        op.opcode = 0;
        return Fault(index == 0 ? DepexFault::kEmpty : DepexFault::kNoEnd, op);
      }
      return Fault(OpcodeName(op.opcode) == nullptr ? DepexFault::kUnknownOpcode : DepexFault::kTruncatedGuid, op);
    }
    switch (op.opcode) {
      case kDepexSor:
        if (index != 0) return Fault(DepexFault::kSorNotFirst, op);
        result.scheduleOnRequest = true;
        break;
      case kDepexBefore:
      case kDepexAfter: {
        // The only opcode before END (PI 1.8 Vol. 2, 10.7.3, 10.7.4).
        DepexOp end;
        // Looks ahead with a copy of the cursor. BEFORE at 0 puts END at 17, so only a size of 18
        // passes.
        uint64_t next = at;
        if (index != 0 || !NextDepexOp(bytes, size, &next, &end) || end.opcode != kDepexEnd) {
          return Fault(DepexFault::kOrderNotAlone, op);
        }
        if (next != size) return AfterEnd(next);
        result.kind = op.opcode == kDepexBefore ? DepexKind::kBefore : DepexKind::kAfter;
        result.target = op.guid;
        return result;
      }
      case kDepexPush:
      case kDepexTrue:
      case kDepexFalse:
        // Tested before the increment, so depth never exceeds the size of EvaluateDepex's array.
        if (depth == kDepexStackDepth) return Fault(DepexFault::kOverflow, op);
        ++depth;
        break;
      case kDepexAnd:
      case kDepexOr:
        if (depth < 2) return Fault(DepexFault::kUnderflow, op);
        // Two operands go and one result comes back: PUSH PUSH AND runs the depth 1, 2, 1, which
        // END accepts.
        --depth;
        break;
      case kDepexNot:
        if (depth < 1) return Fault(DepexFault::kUnderflow, op);
        break;
      case kDepexEnd:
        if (depth == 0) return Fault(DepexFault::kUnderflow, op);
        if (depth != 1) return Fault(DepexFault::kNotOneValue, op);
        if (at != size) return AfterEnd(at);
        return result;
    }
  }
}

bool EvaluateDepex(const uint8_t* bytes, uint64_t size, DepexProtocolTest installed, void* context) {
  const DepexCheck check = CheckDepex(bytes, size);
  if (check.fault != DepexFault::kNone || check.kind != DepexKind::kExpression) {
    return false;
  }
  // Needs no bounds tests below: CheckDepex has already followed the same pushes and pops over
  // these bytes.
  bool stack[kDepexStackDepth];
  uint32_t depth = 0;
  uint64_t at = 0;
  DepexOp op;
  while (NextDepexOp(bytes, size, &at, &op)) {
    switch (op.opcode) {
      // The callback runs for every PUSH, in order, even when the result is already settled.
      case kDepexPush: stack[depth++] = installed(op.guid, context); break;
      case kDepexTrue: stack[depth++] = true; break;
      case kDepexFalse: stack[depth++] = false; break;
      case kDepexAnd:
        --depth;
        // After the decrement, stack[depth] is the right operand and stack[depth - 1] the left,
        // which the result replaces.
        stack[depth - 1] = stack[depth - 1] && stack[depth];
        break;
      case kDepexOr:
        --depth;
        stack[depth - 1] = stack[depth - 1] || stack[depth];
        break;
      case kDepexNot: stack[depth - 1] = !stack[depth - 1]; break;
      case kDepexEnd: return stack[0];
      default: break;  // SOR: only where dispatch is scheduled
    }
  }
  return false;
}

uint64_t DepexText(const uint8_t* bytes, uint64_t size, char* out, uint64_t outSize) {
  TextOut text{out, outSize};
  const DepexCheck check = CheckDepex(bytes, size);
  uint64_t at = 0;
  DepexOp op;
  bool first = true;
  // `<=` lets the faulty opcode itself be printed if it decodes: bytes 06 09 08 give "TRUE SOR
  // (malformed: SOR not first at offset 0x0001)".
  while (at < size && (check.fault == DepexFault::kNone || at <= check.offset) && NextDepexOp(bytes, size, &at, &op)) {
    if (!first) text.Put(' ');
    first = false;
    text.Text(OpcodeName(op.opcode));
    if (TakesGuid(op.opcode)) {
      text.Put(' ');
      text.Guid(op.guid);
    }
    if (op.opcode == kDepexEnd) break;
  }
  if (check.fault != DepexFault::kNone) {
    // `first` is still true when no opcode was decoded, and then no space is needed in front.
    text.Text(first ? "(malformed: " : " (malformed: ");
    text.Text(DepexFaultText(check.fault));
    if (check.fault == DepexFault::kUnknownOpcode) {
      text.Text(" 0x");
      text.Hex(check.opcode, 2);
    }
    text.Text(" at offset 0x");
    text.Hex(check.offset, 4);
    text.Put(')');
  }
  return text.Finish();
}

}  // namespace qv::formats
