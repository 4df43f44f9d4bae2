// The files of the build tree a user is shown, and the target that builds
// each (the root CMakeLists.txt lists them once).
#pragma once

#include <Files/InputFile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::emu {

// For a missing `path` inside the build tree that one of those targets
// writes: "; `cmake --build DIR --target T` builds it (scripts/run-sample-board.sh
// builds them all)". Empty for any other path.
std::string MissingArtefactHint(const std::filesystem::path& path);

// ReadInputFile, with that hint after "not found": how the tools read what
// a run takes (scenario, image, volumes, the firmware binary).
std::vector<uint8_t> ReadRunInput(const std::filesystem::path& path, InputKind kind);

}  // namespace qv::emu
