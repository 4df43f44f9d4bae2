// What a guarded run's memory faults mean: the processor's refused access,
// or the firmware's refused free, read against the guards and protections
// the firmware reported.
#pragma once

#include <Cpu/Cpu.h>
#include <Firmware/FirmwareReport.h>
#include <Report/RunResult.h>

#include <optional>

namespace qv::emu {

// The guard or protection that refused `access` at `rip`, if any; nullopt
// for a fault no guard explains (an ordinary unmapped address).
std::optional<MemoryFault> ClassifyAccessFault(const CpuMemoryFault& access, uint64_t rip, const FirmwareReport& fw);

MemoryFault PoolFaultOf(const PoolFault& fault);

// With guards a pool buffer has pages of its own; the bytes of them before
// and after the buffer ([begin, end) each, either may be empty) are slack,
// which the firmware fills and checks only when the buffer is freed. The
// machine traps the image's writes into them (Cpu::TrapWrites) so an
// overrun into the slack is caught at the write.
std::pair<std::pair<uint64_t, uint64_t>, std::pair<uint64_t, uint64_t>> SlackOf(const PoolBlock& block);

// Sets r.memoryFault to `fault`, with its offset in the image, and the stop
// it caused.
void SetMemoryFault(MemoryFault fault, RunResult& r);

// QEMU: the firmware's report holds the fault: a refused free, or a page
// fault (vector 14: CR2 and the error code say the address and access;
// the width is not known) against the reported guards and protections.
void ApplyReportedMemoryFault(const FirmwareReport& fw, RunResult& r);

// The accesses an image range keeps (contract::report::kAccess* bits) as
// kCpuRead, kCpuWrite and kCpuExecute.
unsigned AccessBits(uint32_t access);

}  // namespace qv::emu
