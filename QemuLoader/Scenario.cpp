/*
 * Turns the kernel command line into a Scenario. ParseCommandLine splits it at white space,
 * ignores words up to the marker and gives each later one to ParseToken, which picks the key and
 * passes the value to a number, flag or failure parser. Words are [begin, end) ranges inside the
 * command line, not NUL-terminated strings, so each parser must stop at its end pointer. The first
 * bad word ends the parse and leaves the Scenario partly filled.
 */
#include "Scenario.h"

#include "Memory.h"

namespace qv::loader {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// [begin, end) starts with `key` followed by '='; `*value` is what follows.
bool TakeKey(const char* begin, const char* end, const char* key, const char** value) {
  uint64_t length = TextLength(key);
  // The length test comes first, so the comparison and begin[length] stay inside the word.
  // "acpi-table=" does match, with an empty value that the value parser then refuses.
  if (static_cast<uint64_t>(end - begin) <= length || !SameBytes(begin, key, length) || begin[length] != '=') {
    return false;
  }
  *value = begin + length + 1;
  return true;
}

// A decimal or 0x-prefixed hexadecimal number filling [text, end).
bool ParseNumber(const char* text, const char* end, uint64_t* value) {
  uint64_t result = 0;
  unsigned base = 10;
  // Needs at least one character after the prefix; a bare "0x" is read as decimal and fails at the
  // x. "0x1F" gives 1, then 1 * 16 + 15 = 31.
  if (end - text > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  if (text == end) {
    return false;
  }
  for (; text < end; ++text) {
    unsigned digit = 0;
    char c = *text;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // A number that does not fit in 64 bits is refused instead of wrapping.
    if (digit >= base || __builtin_mul_overflow(result, base, &result) || __builtin_add_overflow(result, digit, &result)) {
      return false;
    }
  }
  *value = result;
  return true;
}

bool ParseFlag(const char* text, const char* end, bool* flag) {
  uint64_t value = 0;
  if (!ParseNumber(text, end, &value) || value > 1) {
    return false;
  }
  *flag = value == 1;
  return true;
}

// Service:Call:Status
bool ParseFailure(const char* text, const char* end, ServiceFailure* failure) {
  const char* colon1 = text;
  while (colon1 < end && *colon1 != ':') {
    ++colon1;
  }
  // The name must not be empty and, with its NUL, must fit the service field: 39 characters at
  // most.
  if (colon1 == end || colon1 == text || colon1 - text >= static_cast<long>(kMaxServiceName)) {
    return false;
  }
  const char* colon2 = colon1 + 1;
  while (colon2 < end && *colon2 != ':') {
    ++colon2;
  }
  // Both colons are required. "ReadFile:2:0x5" gives service ReadFile, call 2, status 5; a third
  // colon would land in the status and fail there as a non-digit.
  if (colon2 == end) {
    return false;
  }
  CopyBytes(failure->service, text, static_cast<uint64_t>(colon1 - text));
  failure->service[colon1 - text] = '\0';
  return ParseNumber(colon1 + 1, colon2, &failure->call) && failure->call >= 1 &&
         ParseNumber(colon2 + 1, end, &failure->status);
}

bool ParseToken(const char* begin, const char* end, Scenario* scenario) {
  const char* value = nullptr;
  uint64_t number = 0;
  if (TakeKey(begin, end, "cmos-print-level", &value)) {
    if (!ParseNumber(value, end, &number) || number > 0xFFFFFFFFu) {
      return false;
    }
    // Tells a given value of 0 from no value at all; LoaderMain writes CMOS only when this is set.
    scenario->hasCmosPrintLevel = true;
    scenario->cmosPrintLevel = static_cast<uint32_t>(number);
    return true;
  }
  if (TakeKey(begin, end, "acpi-table", &value)) {
    return ParseFlag(value, end, &scenario->acpiTableProtocol);
  }
  if (TakeKey(begin, end, "config-database", &value)) {
    return ParseFlag(value, end, &scenario->configDatabaseProtocol);
  }
  if (TakeKey(begin, end, "fail", &value)) {
    // Tested before the index is used, so a 17th failure is refused rather than written past the
    // array.
    if (scenario->failureCount == kMaxFailures) {
      return false;
    }
    // The count goes up even if the entry turns out bad, but then the whole parse fails.
    return ParseFailure(value, end, &scenario->failures[scenario->failureCount++]);
  }
  return false;
}

}  // namespace

bool ParseCommandLine(const char* commandLine, Scenario* scenario, const char** badToken) {
  *scenario = Scenario{};
  // Both protocols are installed unless the command line turns them off.
  scenario->acpiTableProtocol = true;
  scenario->configDatabaseProtocol = true;
  const char* p = commandLine;
  bool started = false;  // QEMU puts the kernel's file name first; ours start after the marker
  while (*p != '\0') {
    while (IsSpace(*p)) {
      ++p;
    }
    const char* begin = p;
    while (*p != '\0' && !IsSpace(*p)) {
      ++p;
    }
    // Only white space was left before the end of the line.
    if (begin == p) {
      break;
    }
    if (!started) {
      // Lengths are compared first, so a longer word that merely begins with the marker does not
      // count.
      started = p - begin == static_cast<long>(TextLength(kScenarioMarker)) &&
                SameBytes(begin, kScenarioMarker, TextLength(kScenarioMarker));
      continue;
    }
    // The reported pointer leads into the command line, with the remaining words after it, which
    // is why LoaderMain copies out one word for its message.
    if (!ParseToken(begin, p, scenario)) {
      *badToken = begin;
      return false;
    }
  }
  // Without the marker no word was parsed, so the start of the line is reported as the bad token.
  if (!started) {
    *badToken = commandLine;
    return false;
  }
  return true;
}

}  // namespace qv::loader
