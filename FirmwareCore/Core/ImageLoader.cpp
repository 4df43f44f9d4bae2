#include "ImageLoader.h"

#include <Formats/PeImage.h>
#include <Protocol/LoadedImage.h>

#include "Bytes.h"
#include "Guids.h"
#include "Handles.h"
#include "Pool.h"

namespace qv::firmware {

namespace {

constexpr UINT64 kImageAlignment = 4096;

// The last image's headers, parsed in place: a PeImage is a few kilobytes,
// and on the emulator a copy of it is a store for every eight bytes.
formats::PeImage mParsed;

void SetError(char* error, UINT64 errorSize, const char* text) {
  UINT64 length = TextLength(text);
  if (length >= errorSize) {
    length = errorSize - 1;
  }
  CopyBytes(error, text, length);
  error[length] = '\0';
}

}  // namespace

bool LoadDriverImage(const VOID* file, UINT64 fileSize, UINT64 base, EFI_SYSTEM_TABLE* systemTable, LoadedDriver* driver,
                     char* error, UINT64 errorSize) {
  formats::ByteSpan span = formats::MakeSpan(file, fileSize);
  formats::Error parsed = formats::ParsePeInto(span, mParsed);
  if (!parsed.ok()) {
    formats::FormatError(parsed, error, errorSize);
    return false;
  }
  const formats::PeImage& image = mParsed;
  UINT8* buffer = reinterpret_cast<UINT8*>(base);
  if (buffer == nullptr) {
    // One extra page lets the load move off the preferred base should the
    // arena happen to sit there.
    buffer = static_cast<UINT8*>(FirmwareAllocate(image.sizeOfImage + kImageAlignment, kImageAlignment));
    if (buffer == nullptr) {
      SetError(error, errorSize, "image does not fit the firmware's memory");
      return false;
    }
    if (reinterpret_cast<UINT64>(buffer) == image.imageBase) {
      buffer += kImageAlignment;
    }
  }
  // LoadPe zero-fills the image first.
  auto loaded = formats::LoadPe(image, span, buffer, image.sizeOfImage, reinterpret_cast<UINT64>(buffer));
  if (!loaded) {
    formats::FormatError(loaded.error(), error, errorSize);
    return false;
  }

  auto* loadedImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(FirmwareAllocate(sizeof(EFI_LOADED_IMAGE_PROTOCOL), 8));
  if (loadedImage == nullptr) {
    SetError(error, errorSize, "out of firmware memory");
    return false;
  }
  loadedImage->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loadedImage->SystemTable = systemTable;
  loadedImage->ImageBase = buffer;
  loadedImage->ImageSize = image.sizeOfImage;
  loadedImage->ImageCodeType = EfiBootServicesCode;
  loadedImage->ImageDataType = EfiBootServicesData;
  EFI_HANDLE handle = nullptr;
  ProtocolEntry entry{guids::kLoadedImageProtocol, loadedImage};
  if (!InstallProtocols(&handle, &entry, 1)) {
    SetError(error, errorSize, "handle database full");
    return false;
  }

  *driver = LoadedDriver{loaded.value().base, image.sizeOfImage, image.imageBase, loaded.value().entryPoint,
                         loaded.value().relocationsApplied, image.subsystem, handle, &mParsed};
  return true;
}

}  // namespace qv::firmware
