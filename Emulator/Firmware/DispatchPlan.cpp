/*
 * Walks the volumes in order once, giving each current driver file a load address and finding the
 * one that holds the image. The plan's bases and sizes grow together, one pair per file, and its
 * subject is an index into both. Running out of files, room or a match ends in InputError.
 */
#include <Firmware/DispatchPlan.h>

#include <Formats/FirmwareVolume.h>
#include <Formats/PeImage.h>

#include <Contract/ScenarioFormat.h>

#include <algorithm>
#include <string>

namespace qv::emu {

namespace {

namespace fv = formats;
constexpr uint64_t kDriverAlignment = 0x10000;

}  // namespace

DispatchPlan PlanDispatch(const FirmwareConfig& config, const std::vector<uint8_t>& image, uint64_t firstBase,
                          uint64_t areaSize) {
  DispatchPlan plan;
  plan.lateProtocols = (config.acpiTableLate ? contract::scenario::kProtocolAcpiTable : 0) |
                       (config.configDatabaseLate ? contract::scenario::kProtocolConfigDatabase : 0);
  bool found = false;
  uint64_t next = firstBase;
  uint32_t counted = 0;
  for (const auto& v : config.volumes) {
    auto volume = fv::OpenVolume(fv::MakeSpan(v.bytes.data(), v.bytes.size()));
    if (!volume) continue;  // the encoder's volume check says why
    fv::FileWalk walk;
    fv::FfsFile file;
    for (;;) {
      auto more = fv::NextFile(volume.value(), walk, file);
      // A walk that fails ends this volume just as its last file does; the next volume is still
      // read.
      if (!more || !more.value()) break;
      if (!fv::IsDispatchedDriver(file)) continue;
      // Counted as the firmware's dispatcher counts them: replaced ones too.
      if (counted++ == contract::scenario::kMaxDispatchBases) {
        throw InputError(v.path + ": the firmware dispatches at most " +
                         std::to_string(contract::scenario::kMaxDispatchBases) + " driver files, in all volumes");
      }
      if (!fv::IsCurrentFile(volume.value(), file)) continue;
      // Both stay 0 for a file without a parsable PE32 section, which is still pushed so that
      // later indices hold.
      uint64_t base = 0, size = 0;
      if (auto pe32 = fv::FindSection(file, fv::kSectionPe32, 0)) {
        const fv::ByteSpan& bytes = pe32.value().data;
        if (!found && bytes.size == image.size() && std::equal(image.begin(), image.end(), bytes.data)) {
          // Taken before this file's push, so the size is its own index; with duplicates the first
          // match wins.
          plan.subject = static_cast<uint32_t>(plan.bases.size());
          found = true;
        }
        if (auto parsed = fv::ParsePe(fv::MakeSpan(bytes.data, bytes.size))) {
          base = next;
          size = parsed.value().sizeOfImage;
          // Rounds up to the next boundary: base 0x100000 with size 0x12345 gives 0x120000. The
          // first image sits at firstBase unrounded, so that must be aligned already.
          next = (base + size + kDriverAlignment - 1) & ~(kDriverAlignment - 1);
          // Measured after rounding, so the padding behind the last image counts against the area
          // too.
          if (next - firstBase > areaSize) {
            throw InputError("the volumes' driver images (" + std::to_string(next - firstBase) +
                             " bytes laid out) do not fit the machine's " + std::to_string(areaSize) +
                             "-byte image area");
          }
        }
      }
      plan.bases.push_back(base);
      plan.sizes.push_back(size);
    }
  }
  if (!found) {
    throw InputError("dispatch: no driver file in the volumes holds the image as its PE32 section");
  }
  return plan;
}

}  // namespace qv::emu
