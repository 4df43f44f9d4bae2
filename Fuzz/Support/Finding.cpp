// Reporting a broken property from a fuzz target.
#include "Fuzz/Support/Finding.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace qv::fuzz {

void Finding(const char* format, ...) {
  std::fputs("FUZZ FINDING: ", stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace qv::fuzz
