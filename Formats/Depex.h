// DXE dependency expressions (PI 1.8 Vol. 2, 10.7): the opcodes, a check
// of an expression's form, its evaluation and its text. Shared by the
// firmware's dispatcher and the host's inspect and report. Freestanding:
// no heap, a fixed evaluation stack.
//
//   DepexCheck check = CheckDepex(bytes, size);
//   if (check.fault != DepexFault::kNone) ...not dispatched, DepexFaultText(check.fault)
//   bool holds = EvaluateDepex(bytes, size, IsInstalled, context);
#pragma once

#include <Formats/FirmwareVolume.h>

namespace qv::formats {

// Opcodes (PI 1.8 Vol. 2, 10.7.3 - 10.7.12).
inline constexpr uint8_t kDepexBefore = 0x00;
inline constexpr uint8_t kDepexAfter = 0x01;
inline constexpr uint8_t kDepexPush = 0x02;
inline constexpr uint8_t kDepexAnd = 0x03;
inline constexpr uint8_t kDepexOr = 0x04;
inline constexpr uint8_t kDepexNot = 0x05;
inline constexpr uint8_t kDepexTrue = 0x06;
inline constexpr uint8_t kDepexFalse = 0x07;
inline constexpr uint8_t kDepexEnd = 0x08;
inline constexpr uint8_t kDepexSor = 0x09;

// Boolean values the evaluator holds at once; deeper expressions are refused.
inline constexpr uint32_t kDepexStackDepth = 64;

enum class DepexFault : uint8_t {
  kNone,
  kEmpty,      // no opcode at all
  kNoEnd,      // the bytes run out before END
  kUnderflow,  // AND, OR, NOT or END with too few values
  kOverflow,   // more than kDepexStackDepth values
  kUnknownOpcode,
  kTruncatedGuid,  // PUSH, BEFORE or AFTER without its 16 GUID bytes
  kSorNotFirst,    // SOR anywhere but the first opcode
  kOrderNotAlone,  // BEFORE or AFTER not alone before END
  kNotOneValue,    // END leaves other than one value
  kAfterEnd,       // bytes after END, which is the last opcode (PI 1.8 Vol. 2, 10.7.11)
};
const char* DepexFaultText(DepexFault fault);

enum class DepexKind : uint8_t {
  kExpression,  // evaluated against the installed protocols
  kBefore,      // dispatched just before the file `target`
  kAfter,       // dispatched just after the file `target`
};

struct DepexCheck {
  DepexFault fault = DepexFault::kNone;
  uint64_t offset = 0;  // of the opcode at fault
  uint8_t opcode = 0;   // the opcode at fault
  DepexKind kind = DepexKind::kExpression;
  bool scheduleOnRequest = false;  // starts with SOR
  FormatGuid target;               // BEFORE / AFTER
};

// One opcode as it is stored.
struct DepexOp {
  uint8_t opcode = 0;
  uint64_t offset = 0;
  FormatGuid guid;  // PUSH, BEFORE, AFTER
};

// The opcode at `*at`, advancing `*at`; false at the end of the bytes, or
// for a truncated GUID or an unknown opcode (with `op->opcode` set).
bool NextDepexOp(const uint8_t* bytes, uint64_t size, uint64_t* at, DepexOp* op);

// Checks the form of an expression: every fault above. END ends the
// expression and the section: a byte after it is a fault.
DepexCheck CheckDepex(const uint8_t* bytes, uint64_t size);

// Whether a protocol is installed.
using DepexProtocolTest = bool (*)(const FormatGuid& protocol, void* context);

// The value of an expression CheckDepex accepted as kExpression (SOR is
// passed over). False for any other.
bool EvaluateDepex(const uint8_t* bytes, uint64_t size, DepexProtocolTest installed, void* context);

// The expression as text, opcode by opcode ("PUSH <GUID> PUSH <GUID> AND
// END"), with " (malformed: ...)" after the last opcode read when it is
// not well formed; NUL-terminated, cut to fit. Returns the length written.
uint64_t DepexText(const uint8_t* bytes, uint64_t size, char* out, uint64_t outSize);

}  // namespace qv::formats
