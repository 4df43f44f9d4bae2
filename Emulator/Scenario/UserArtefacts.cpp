#include <Scenario/UserArtefacts.h>

#include <string_view>

#ifndef QV_BINARY_DIR
#error "QV_BINARY_DIR must name the build tree"
#endif

namespace qv::emu {
namespace {

struct UserArtefact {
  std::string_view file;  // relative to the build tree
  std::string_view target;
};

constexpr UserArtefact kUserArtefacts[] = {
#include <UserArtefacts.inc>
};

}  // namespace

std::string MissingArtefactHint(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path tree = std::filesystem::weakly_canonical(QV_BINARY_DIR, ec);
  const std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  const std::string relative = full.lexically_relative(tree).generic_string();
  for (const UserArtefact& a : kUserArtefacts) {
    if (relative == a.file) {
      return "; `cmake --build " + tree.string() + " --target " + std::string(a.target) +
             "` builds it (scripts/run-sample-board.sh builds them all)";
    }
  }
  return {};
}

std::vector<uint8_t> ReadRunInput(const std::filesystem::path& path, InputKind kind) {
  try {
    return ReadInputFile(path, kind);
  } catch (const InputFileError& e) {
    const std::string hint = e.NotFound() ? MissingArtefactHint(path) : std::string();
    if (hint.empty()) throw;
    throw InputFileError(path, e.Reason() + hint, true);
  }
}

}  // namespace qv::emu
