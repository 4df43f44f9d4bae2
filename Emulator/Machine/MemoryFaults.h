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

// The accesses an image range keeps ("r-x" and the like) as Cpu::Protect's.
unsigned AccessBits(const std::string& access);

}  // namespace qv::emu
