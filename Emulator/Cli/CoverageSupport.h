// Line coverage of an image for `run --coverage` and `coverage`: the debug
// file's line table, loaded for the image's code.
#pragma once

#include <Coverage/LineCoverage.h>
#include <Symbols/SymbolTable.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qv::emu {

// The debug link the build puts beside an image: NAME.debug.efi for NAME.efi.
std::filesystem::path DebugFileBeside(const std::filesystem::path& image);

struct ImageCoverage {
  std::unique_ptr<SymbolTable> symbols;
  std::unique_ptr<LineCoverage> lines;
};

// `debugFile` empty: the one beside the image, which must then exist.
ImageCoverage StartCoverage(const std::vector<uint8_t>& image, const std::filesystem::path& imagePath,
                            const std::string& debugFile);

// Writes the tracefile and prints "coverage: N of M lines with code ran (P%), FILE".
void FinishCoverage(const ImageCoverage& coverage, const std::string& path);

}  // namespace qv::emu
