/*
 * Settles which files a run uses when the caller names none. Firmware and guest Linux are looked
 * for beside the executable, then in the build tree, while the scenarios come from the source
 * tree. LoadRunInputs puts these defaults together with the caller's choices and reads the
 * scenario and image.
 */
#include <Machine/Paths.h>

#include <Scenario/UserArtefacts.h>

#ifndef QV_SOURCE_DIR
#error "QV_SOURCE_DIR must name the source tree"
#endif
#ifndef QV_BINARY_DIR
#error "QV_BINARY_DIR must name the build tree"
#endif

namespace qv::emu {

// Follows Linux's /proc link to the running program; if that cannot be read, the current directory
// stands in.
std::filesystem::path ExecutableDir() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

std::filesystem::path SourceDir() { return QV_SOURCE_DIR; }

ScenarioContext DefaultContext() { return ScenarioContext{ExecutableDir(), SourceDir()}; }

std::filesystem::path DefaultScenarioPath() { return SourceDir() / "Boards" / "Board14" / "scenario.toml"; }
std::filesystem::path DefaultDispatchScenarioPath() { return SourceDir() / "Boards" / "Board14" / "dispatch.toml"; }

std::filesystem::path DefaultImagePath() { return ExecutableDir() / "Quorvalin.efi"; }

std::filesystem::path FirmwarePath() {
  std::filesystem::path beside = ExecutableDir() / "Firmware.bin";
  std::error_code ec;
  // A failed lookup counts as absent. The fallback path is returned without checking that it
  // exists.
  return std::filesystem::exists(beside, ec) ? beside : std::filesystem::path(QV_BINARY_DIR) / "Firmware.bin";
}

std::filesystem::path LinuxGuestDir() {
  std::filesystem::path beside = ExecutableDir() / "linux";
  std::error_code ec;
  return std::filesystem::is_directory(beside, ec) ? beside : std::filesystem::path(QV_BINARY_DIR) / "linux";
}

RunInputs LoadRunInputs(const std::string& image, const std::string& scenario) {
  RunInputs in;
  in.scenarioPath = scenario.empty() ? DefaultScenarioPath() : std::filesystem::path(scenario);
  // Loaded before the image is chosen, because the scenario may name one.
  in.scenario = LoadScenario(in.scenarioPath, DefaultContext());
  in.imagePath = !image.empty()      ? std::filesystem::path(image)
                 : in.scenario.image ? *in.scenario.image
                                     : DefaultImagePath();
  try {
    in.image = ReadRunInput(in.imagePath, InputKind::kImage);
  } catch (const InputFileError& e) {
    // A path given by the caller, or the default one, keeps its original error.
    if (!image.empty() || !in.scenario.image) throw;
    // The scenario named it: said where, the path cut as the scenario's messages cut values.
    throw InputError(in.scenario.imageWhere + ": " + QuotedValue(in.imagePath.string()) + ": " + e.Reason());
  }
  return in;
}

}  // namespace qv::emu
