/*
 * Builds the line coverage of an image from its debug link and writes what the runs added to it.
 * StartCoverage loads the symbol tables and hands them to a LineCoverage; the caller then adds the
 * executed offsets and branches of each run, and FinishCoverage writes the merged result and
 * prints the totals. Adding a run after FinishCoverage would not reach the files already written.
 */
#include <Cli/CoverageSupport.h>

#include <Errors/InputError.h>
#include <Files/OutputFile.h>
#include <Machine/Paths.h>
#include <Timeline/FunctionTracer.h>

#include <cstdio>

namespace qv::emu {

std::filesystem::path DebugFileBeside(const std::filesystem::path& image) {
  // Only the last extension is replaced, so a.b.efi becomes a.b.debug.efi.
  std::filesystem::path debug = image;
  debug.replace_extension(".debug.efi");
  return debug;
}

std::filesystem::path LinesFileBeside(const std::filesystem::path& image) {
  std::filesystem::path lines = image;
  lines.replace_extension(".lines.efi");
  return lines;
}

ImageCoverage StartCoverage(const std::vector<uint8_t>& image, const std::filesystem::path& imagePath,
                            const std::string& debugFile) {
  std::filesystem::path debug = debugFile.empty() ? DebugFileBeside(imagePath) : std::filesystem::path(debugFile);
  // Checked before loading, so the message can name the option that helps.
  if (!std::filesystem::exists(debug)) {
    throw InputError(debug.string() + ": no debug file for the image's line table (give --debug-file)");
  }
  ImageCoverage c;
  c.symbols = std::make_unique<SymbolTable>(LoadSymbolsFor(debug.string(), image, imagePath.string()));
  // This link is optional: without it `unoptimised` stays null and LineCoverage is given a null
  // pointer.
  if (std::filesystem::path lines = LinesFileBeside(imagePath); std::filesystem::exists(lines)) {
    c.unoptimised = std::make_unique<SymbolTable>(SymbolTable::Load(lines.string()));
  }
  // The tables live on the heap, so the addresses given to LineCoverage stay the same when `c` is
  // moved to the caller.
  c.lines = std::make_unique<LineCoverage>(*c.symbols, CodeSectionOf(image), SourceDir(), c.unoptimised.get());
  return c;
}

void FinishCoverage(const ImageCoverage& coverage, const std::string& path) {
  OutputFile out(path);
  coverage.lines->WriteLcov(out.Stream());
  out.Close();
  const LineCoverage::Totals t = coverage.lines->Sum();
  // An image with no lines counted prints 0.0% instead of dividing by zero.
  std::printf("coverage: %u of %u lines with code ran (%.1f%%), %u of %u functions (inlined ones included), "
              "%u of %u branch directions taken: %s\n",
              t.linesHit, t.lines, t.lines ? 100.0 * t.linesHit / t.lines : 0.0, t.functionsHit, t.functions,
              t.branchesTaken, t.branches, path.c_str());
  if (!t.knowsLinesWithoutCode) {
    std::printf("coverage: no lines link beside the image, so the lines without code of their own are not known\n");
    return;
  }
  const std::string noCode = path + ".no-code";
  OutputFile list(noCode);
  coverage.lines->WriteLinesWithoutCode(list.Stream());
  list.Close();
  std::printf("coverage: %u source lines have no code of their own in the shipped image (the optimiser merged "
              "or removed it): %s\n",
              t.linesWithoutCode, noCode.c_str());
}

}  // namespace qv::emu
