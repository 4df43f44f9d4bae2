// What a Result a test expects to hold: its value (or its error);
// otherwise a test failure naming what it held instead, and a default.
// Found by argument-dependent lookup wherever a Result is.
#pragma once

#include <Formats/ByteSpan.h>

#include <gtest/gtest.h>

namespace qv::formats {

template <typename T>
T ValueOf(const Result<T>& result) {
  if (!result.ok()) {
    char text[160];
    FormatError(result.error(), text, sizeof text);
    ADD_FAILURE() << "expected a value, got " << text;
    return T{};
  }
  return result.value();
}

template <typename T>
Error ErrorOf(const Result<T>& result) {
  if (result.ok()) {
    ADD_FAILURE() << "expected an error, got a value";
    return Error{};
  }
  return result.error();
}

}  // namespace qv::formats
