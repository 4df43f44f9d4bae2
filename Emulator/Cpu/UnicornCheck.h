// The processor library's errors as exceptions, for the processor's files.
#pragma once

#include <unicorn/unicorn.h>

#include <stdexcept>
#include <string>

namespace qv::emu {

inline void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
  }
}

}  // namespace qv::emu
