// Loads a PE32+ driver image into guest memory as a firmware loader does:
// checks it (machine, magic, subsystem, sections, entry), copies headers
// and sections, and applies base relocations for the chosen base.
#pragma once

#include <Cpu/GuestMemory.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::emu {

struct LoadedImageInfo {
  uint64_t base = 0;
  uint64_t size = 0;  // SizeOfImage
  uint64_t entry = 0;
  uint64_t preferredBase = 0;  // ImageBase from the optional header
  uint64_t relocations = 0;    // DIR64 fix-ups applied
  uint16_t subsystem = 0;
  std::string warning;  // "": none; else one line on what the firmware would take differently
};

// A load base that is not the image's preferred base, so relocations are
// exercised: `candidate` unless it equals `preferredBase`. (The loader itself
// asks formats::ChoosePeLoadBase, which also knows images that cannot move.)
uint64_t ChooseLoadBase(uint64_t preferredBase, uint64_t candidate, uint64_t alternative);

// Throws InputError ("PATH: reason") for a file that is not a loadable EFI
// image or does not fit [base, base + maxSize).
LoadedImageInfo LoadImage(const std::vector<uint8_t>& file, const std::string& path, GuestMemory& memory,
                          uint64_t candidateBase, uint64_t alternativeBase, uint64_t maxSize);

}  // namespace qv::emu
