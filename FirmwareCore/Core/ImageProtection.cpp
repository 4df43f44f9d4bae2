#include "ImageProtection.h"

#include <Formats/PeImage.h>

#include "PageProtection.h"
#include "ReportChannel.h"

namespace qv::firmware {

namespace {


constexpr UINT64 PageUp(UINT64 n) { return (n + kPageSize - 1) & ~(kPageSize - 1); }

static_assert(report::kAccessRead == kPageRead && report::kAccessWrite == kPageWrite &&
              report::kAccessExecute == kPageExecute);

void Protect(UINT64 address, UINT64 size, UINT32 access, const char* name) {
  report::Protect record{address, size, access, 0, {}};
  PutName(record.name, name);
  Report(record);
  ProtectPages(address, size, access);
}

void Unprotected(report::Unprotected why, const char* name) {
  report::UnprotectedPart record{static_cast<UINT32>(why), 0, {}};
  PutName(record.name, name);
  Report(record);
}

UINT32 Access(UINT32 characteristics) {
  return kPageRead | ((characteristics & formats::kPeSectionWrite) != 0 ? kPageWrite : 0) |
         ((characteristics & formats::kPeSectionExecute) != 0 ? kPageExecute : 0);
}

}  // namespace

void ReportImageProtections(const formats::PeImage& image, UINT64 base) {
  // Where each range may end: the next section's start, or the image's end.
  auto nextStart = [&](UINT32 i) -> UINT64 {
    return i + 1 < image.sectionCount ? image.sections[i + 1].virtualAddress : PageUp(image.sizeOfImage);
  };
  UINT64 headersEnd = PageUp(image.sizeOfHeaders);
  if (image.sectionCount == 0 || headersEnd <= image.sections[0].virtualAddress) {
    Protect(base, headersEnd, kPageRead, "headers");
  } else {
    Unprotected(report::Unprotected::kHeadersShareAPage, "headers");
  }
  for (UINT32 i = 0; i < image.sectionCount; ++i) {
    const formats::PeSection& section = image.sections[i];
    UINT64 end = PageUp(section.virtualAddress + UINT64{section.LoadedSize()});
    if (section.virtualAddress % kPageSize != 0 || end > nextStart(i)) {
      Unprotected(report::Unprotected::kSectionSharesAPage, section.name);
      continue;
    }
    Protect(base + section.virtualAddress, end - section.virtualAddress, Access(section.characteristics),
            section.name);
  }
}

}  // namespace qv::firmware
