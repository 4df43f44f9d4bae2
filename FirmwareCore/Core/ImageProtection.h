// With guards: the protections the loaded image's pages get, as Protect
// records for the machine to apply (headers read-only, each section as its
// characteristics say: code read-only, data not executable), and an
// UnprotectedPart record for each section that shares a page with another, so
// no protection can be given it alone (PE/COFF 4.1: sections are laid out
// at SectionAlignment).
#pragma once

#include <Uefi.h>

#include <Formats/PeImage.h>

namespace qv::firmware {

void ReportImageProtections(const formats::PeImage& image, UINT64 base);

}  // namespace qv::firmware
