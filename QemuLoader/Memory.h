// Byte helpers for the loader (no C library here). memcpy and friends are
// also defined, in Memory.cpp, because the compiler emits calls to them.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qv::loader {

void CopyBytes(void* destination, const void* source, uint64_t length);  // overlap allowed
void SetBytes(void* buffer, uint8_t value, uint64_t length);
bool SameBytes(const void* a, const void* b, uint64_t length);
uint64_t TextLength(const char* text);
bool SameText(const char* a, const char* b);

}  // namespace qv::loader
