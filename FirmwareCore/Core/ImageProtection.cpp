#include "ImageProtection.h"

#include <Formats/PeImage.h>

#include "PageProtection.h"
#include "ReportWriter.h"

namespace qv::firmware {

namespace {

constexpr UINT64 kPage = 4096;

constexpr UINT64 PageUp(UINT64 n) { return (n + kPage - 1) & ~(kPage - 1); }

void Protect(UINT64 address, UINT64 size, const char* access, const char* name) {
  ReportLine("protect").Hex(address).Hex(size).Word(access).Word(name).End();
  ProtectPages(address, size,
               (access[0] == 'r' ? kPageRead : 0) | (access[1] == 'w' ? kPageWrite : 0) |
                   (access[2] == 'x' ? kPageExecute : 0));
}

const char* Access(UINT32 characteristics) {
  bool write = (characteristics & formats::kPeSectionWrite) != 0;
  bool execute = (characteristics & formats::kPeSectionExecute) != 0;
  return write ? (execute ? "rwx" : "rw-") : (execute ? "r-x" : "r--");
}

}  // namespace

void ReportImageProtections(const formats::PeImage& image, UINT64 base) {
  // Where each range may end: the next section's start, or the image's end.
  auto nextStart = [&](UINT32 i) -> UINT64 {
    return i + 1 < image.sectionCount ? image.sections[i + 1].virtualAddress : PageUp(image.sizeOfImage);
  };
  UINT64 headersEnd = PageUp(image.sizeOfHeaders);
  if (image.sectionCount == 0 || headersEnd <= image.sections[0].virtualAddress) {
    Protect(base, headersEnd, "r--", "headers");
  } else {
    ReportLine("unprotected").Word("headers").Text("share a page with the first section").End();
  }
  for (UINT32 i = 0; i < image.sectionCount; ++i) {
    const formats::PeSection& section = image.sections[i];
    UINT64 end = PageUp(section.virtualAddress + UINT64{section.LoadedSize()});
    if (section.virtualAddress % kPage != 0 || end > nextStart(i)) {
      ReportLine("unprotected").Word(section.name).Text("shares a page with another section").End();
      continue;
    }
    Protect(base + section.virtualAddress, end - section.virtualAddress, Access(section.characteristics),
            section.name);
  }
}

}  // namespace qv::firmware
