/*
 * Gives InputError its single out-of-line definition, the destructor, which anchors the class's
 * vtable.
 */
#include <Errors/InputError.h>

namespace qv::emu {

InputError::~InputError() = default;

}  // namespace qv::emu
