/*
 * Sets up and finishes the line coverage of one image. StartCoverage finds the debug file, loads
 * its symbols and builds a line counter limited to the image's code section; the caller adds runs
 * to that counter, and FinishCoverage then writes the tracefile and prints the totals.
 */
#include <Cli/CoverageSupport.h>

#include <Errors/InputError.h>
#include <Machine/Paths.h>
#include <Timeline/FunctionTracer.h>

#include <cstdio>
#include <fstream>

namespace qv::emu {

std::filesystem::path DebugFileBeside(const std::filesystem::path& image) {
  std::filesystem::path debug = image;
  // Replaces only the last extension: a.b.efi becomes a.b.debug.efi.
  debug.replace_extension(".debug.efi");
  return debug;
}

ImageCoverage StartCoverage(const std::vector<uint8_t>& image, const std::filesystem::path& imagePath,
                            const std::string& debugFile) {
  std::filesystem::path debug = debugFile.empty() ? DebugFileBeside(imagePath) : std::filesystem::path(debugFile);
  if (!std::filesystem::exists(debug)) {
    throw InputError(debug.string() + ": no debug file for the image's line table (give --debug-file)");
  }
  ImageCoverage c;
  // The table lives on the heap, so its address stays the same when the struct is moved to the
  // caller.
  c.symbols = std::make_unique<SymbolTable>(LoadSymbolsFor(debug.string(), image));
  auto [begin, end] = CodeSectionRange(image);
  c.lines = std::make_unique<LineCoverage>(*c.symbols, begin, end, SourceDir());
  return c;
}

void FinishCoverage(const ImageCoverage& coverage, const std::string& path) {
  std::ofstream out(path);
  coverage.lines->WriteLcov(out);
  if (!out) {
    throw InputError(path + ": cannot write");
  }
  unsigned all = coverage.lines->LinesWithCode(), hit = coverage.lines->LinesHit();
  // With no lines of code the percentage is 0.0 rather than a division by zero; 30 of 40 prints
  // 75.0%.
  std::printf("coverage: %u of %u lines with code ran (%.1f%%), %s\n", hit, all, all ? 100.0 * hit / all : 0.0,
              path.c_str());
}

}  // namespace qv::emu
