// The C memory routines the compiler emits calls to; the guest build has no
// C library.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memmove(void* destination, const void* source, size_t length) {
  // volatile: keep these loops from being turned back into library calls
  auto* d = static_cast<volatile uint8_t*>(destination);
  const auto* s = static_cast<const volatile uint8_t*>(source);
  if (d < s) {
    for (size_t i = 0; i < length; ++i) {
      d[i] = s[i];
    }
  } else {
    for (size_t i = length; i > 0; --i) {
      d[i - 1] = s[i - 1];
    }
  }
  return destination;
}

void* memcpy(void* destination, const void* source, size_t length) { return memmove(destination, source, length); }

void* memset(void* buffer, int value, size_t length) {
  auto* b = static_cast<volatile uint8_t*>(buffer);
  for (size_t i = 0; i < length; ++i) {
    b[i] = static_cast<uint8_t>(value);
  }
  return buffer;
}

int memcmp(const void* a, const void* b, size_t length) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < length; ++i) {
    if (x[i] != y[i]) {
      return x[i] < y[i] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
