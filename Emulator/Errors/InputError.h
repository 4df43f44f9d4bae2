// Bad input (scenario, image, volume or report): the run cannot start, or
// what came back cannot be read. The message is one line naming the file
// and the fault.
#pragma once

#include <Errors/OneLine.h>

#include <stdexcept>
#include <string>

namespace qv::emu {

class InputError : public std::runtime_error {
 public:
  // Keys, paths and values quoted from the input may hold line breaks and
  // other control characters; they are escaped so the message stays one line.
  explicit InputError(const std::string& message) : std::runtime_error(OneLine(message)) {}
  // Out of line (InputError.cpp), so the class's vtable and type info are
  // made once, in a file built with RTTI: libraries built without it (the
  // DWARF reader's) throw it too, and an inline copy of theirs would lack them.
  ~InputError() override;
};

}  // namespace qv::emu
