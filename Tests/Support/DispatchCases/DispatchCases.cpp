#include "DispatchCases.h"

#include <Volume/DepexAssembler.h>
#include <Volume/VolumeBuilder.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qv::emu::dispatch_cases {

std::vector<MalformedDepex> MalformedDepexCases() {
  const std::string acpi = std::string("PUSH ") + kAcpiTableProtocol;
  std::vector<uint8_t> truncated = Depex(acpi + " END");
  truncated.resize(1 + 10);  // PUSH and 10 of its 16 GUID bytes
  std::vector<uint8_t> overflow(fv::kDepexStackDepth + 1, fv::kDepexTrue);
  overflow.push_back(fv::kDepexEnd);
  std::vector<uint8_t> afterEnd = Depex(acpi + " END");
  afterEnd.push_back(fv::kDepexTrue);
  return {
      {"NoEnd", Depex(acpi), fv::DepexFault::kNoEnd},
      {"StackUnderflow", Depex(acpi + " AND END"), fv::DepexFault::kUnderflow},
      {"StackOverflow", overflow, fv::DepexFault::kOverflow},
      {"UnknownOpcode", {fv::kDepexTrue, 0x0B, fv::kDepexEnd}, fv::DepexFault::kUnknownOpcode},
      {"TruncatedGuid", truncated, fv::DepexFault::kTruncatedGuid},
      {"SorNotFirst", Depex("TRUE SOR END"), fv::DepexFault::kSorNotFirst},
      {"BytesAfterEnd", afterEnd, fv::DepexFault::kAfterEnd},
  };
}

std::vector<uint8_t> DriverVolume(const std::vector<DriverFile>& drivers) {
  volume::VolumeRecipe recipe;
  for (const DriverFile& d : drivers) {
    volume::FileRecipe file;
    file.name = d.name;
    file.type = fv::kFileTypeDriver;
    for (unsigned i = 0; d.depex && i < d.depexSections; ++i) file.sections.push_back({fv::kSectionDxeDepex, *d.depex});
    file.sections.push_back({fv::kSectionPe32, d.image});
    file.sections.push_back({fv::kSectionUserInterface, volume::UserInterfaceBody(d.ui)});
    recipe.files.push_back(file);
  }
  return volume::BuildVolume(recipe);
}

std::vector<uint8_t> Depex(const std::string& text) { return volume::AssembleDepex(text); }

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot read");
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error(path.string() + ": cannot write");
  // Handing the path back lets a caller write a file and name it in one expression.
  return path;
}

}  // namespace qv::emu::dispatch_cases
