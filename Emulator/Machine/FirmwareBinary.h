// Firmware.bin as the emulator loads it: the flat image linked at 1 MiB,
// with a header after the multiboot one that gives the long-mode entry, the
// end of the firmware's memory and where its arenas begin (FirmwareCore/Guest/Start.S).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qv::emu {

struct FirmwareBinary {
  std::vector<uint8_t> bytes;
  uint64_t base = 0;   // where the bytes go
  uint64_t entry = 0;  // FirmwareStart64
  uint64_t end = 0;    // past its .bss
  uint64_t arenas = 0;  // where its variables and stacks end and its arenas begin
};

// Throws InputError for a file that is missing or not the firmware binary.
FirmwareBinary LoadFirmwareBinary(const std::filesystem::path& path, uint64_t base);

}  // namespace qv::emu
