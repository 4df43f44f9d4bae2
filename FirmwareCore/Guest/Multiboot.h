// The multiboot information QEMU hands over (Multiboot Specification
// 0.6.96, 3.3).
#pragma once

#include <stdint.h>

namespace qv::firmware {

inline constexpr uint32_t kMultibootBootloaderMagic = 0x2BADB002;
inline constexpr uint32_t kMultibootInfoCmdline = 1u << 2;
inline constexpr uint32_t kMultibootInfoMods = 1u << 3;
inline constexpr uint32_t kMultibootInfoMemoryMap = 1u << 6;

struct MultibootInfo {
  uint32_t flags;
  uint32_t memLower;
  uint32_t memUpper;
  uint32_t bootDevice;
  uint32_t cmdline;
  uint32_t modsCount;
  uint32_t modsAddr;
  uint32_t syms[4];
  uint32_t mmapLength;
  uint32_t mmapAddr;
};
static_assert(sizeof(MultibootInfo) == 52);

struct MultibootModule {
  uint32_t modStart;
  uint32_t modEnd;  // first byte after the module
  uint32_t string;
  uint32_t reserved;
};
static_assert(sizeof(MultibootModule) == 16);

// One entry of the memory map (3.3); `size` counts the bytes after itself.
#pragma pack(push, 1)
struct MultibootMemoryEntry {
  uint32_t size;
  uint64_t base;
  uint64_t length;
  uint32_t type;  // 1 available RAM; the other values are the ACPI range types
};
#pragma pack(pop)
static_assert(sizeof(MultibootMemoryEntry) == 24);

}  // namespace qv::firmware
