// Loads the driver image with the shared PE32+ reader and loader at the
// base the scenario gives (or, without one, in firmware memory off the
// preferred base, so relocations are exercised), and gives it an image
// handle with the Loaded Image protocol.
#pragma once

#include <Uefi.h>

#include <Formats/PeImage.h>

namespace qv::firmware {

struct LoadedDriver {
  UINT64 base;
  UINT64 size;
  UINT64 preferredBase;
  UINT64 entryPoint;
  UINT64 relocationsApplied;
  UINT16 subsystem;
  EFI_HANDLE imageHandle;
  const formats::PeImage* headers;  // as parsed, until the next load
};

// On failure returns false and writes a one-line reason to `error`.
bool LoadDriverImage(const VOID* file, UINT64 fileSize, UINT64 base, EFI_SYSTEM_TABLE* systemTable, LoadedDriver* driver,
                     char* error, UINT64 errorSize);

}  // namespace qv::firmware
