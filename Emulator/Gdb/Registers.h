// The x86-64 register set the stub offers: the features gdb requires of an
// amd64 target, "org.gnu.gdb.i386.core" (general registers, RIP, EFLAGS,
// segment selectors, x87) and "org.gnu.gdb.i386.sse". The image is built
// for general registers only, so x87 and SSE state read as their reset
// values and writes to them are dropped. The index is gdb's register
// number (p/P, 'g' order).
#pragma once

#include <Cpu/Cpu.h>

#include <optional>
#include <span>
#include <string>

namespace qv::emu::gdb {

struct RegisterInfo {
  const char* name;
  unsigned bits;
  const char* type;
  std::optional<CpuRegister> cpu;  // none: x87/SSE state, which the image never uses
  uint64_t resetValue;
};

std::span<const RegisterInfo> Registers();
// The target description for qXfer:features:read:target.xml.
const std::string& TargetXml();

}  // namespace qv::emu::gdb
