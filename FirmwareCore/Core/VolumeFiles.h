// Opens a firmware volume with the shared reader and walks every file once,
// so that a fault shows when the volume is installed, not in a service.
// `visit(volume, file)` returns false to stop with the text it put in `error`.
#pragma once

#include <Uefi.h>
#include <Formats/FirmwareVolume.h>

namespace qv::firmware {

template <typename Visit>
bool WalkVolumeFiles(const VOID* bytes, UINT64 size, qv::formats::FirmwareVolume* opened, char* error,
                     UINT64 errorSize, Visit visit) {
  auto volume = formats::OpenVolume(formats::MakeSpan(bytes, size));
  if (!volume) {
    formats::FormatError(volume.error(), error, errorSize);
    return false;
  }
  formats::FileWalk walk;
  formats::FfsFile file;
  for (;;) {
    auto more = formats::NextFile(volume.value(), walk, file);
    if (!more) {
      formats::FormatError(more.error(), error, errorSize);
      return false;
    }
    if (!more.value()) {
      break;
    }
    if (!visit(volume.value(), file)) {
      return false;
    }
  }
  if (opened != nullptr) {
    *opened = volume.value();
  }
  return true;
}

}  // namespace qv::firmware
