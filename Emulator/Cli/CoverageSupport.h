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

// The unoptimised lines link the build puts beside an image: NAME.lines.efi.
std::filesystem::path LinesFileBeside(const std::filesystem::path& image);

struct ImageCoverage {
  std::unique_ptr<SymbolTable> symbols;
  std::unique_ptr<SymbolTable> unoptimised;  // null without the lines link
  std::unique_ptr<LineCoverage> lines;
};

// `debugFile` empty: the one beside the image, which must then exist. The
// lines link beside the image is used when there is one.
ImageCoverage StartCoverage(const std::vector<uint8_t>& image, const std::filesystem::path& imagePath,
                            const std::string& debugFile);

// Writes the tracefile (and, with the lines link, PATH.no-code: the lines
// with no code of their own) and prints what they hold, e.g.
// "coverage: 169 of 172 lines with code ran (98.3%), 44 of 46 functions
// (inlined ones included), 61 of 104 branch directions taken: PATH".
void FinishCoverage(const ImageCoverage& coverage, const std::string& path);

}  // namespace qv::emu
