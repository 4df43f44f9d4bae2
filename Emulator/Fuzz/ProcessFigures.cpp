/*
 * Saves a process's run as a two-line text record, and later sums the records in a folder with the
 * caller's own figures. WriteProcessFigures and ReadOne must agree on the field order and on "-"
 * for no finding. A record gets its final extension by a rename once it is written, and
 * AddUpProcessFigures picks files by that extension, so it skips half-written ones.
 */
#include <Fuzz/ProcessFigures.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include <unistd.h>

namespace qv::emu::fuzz {

namespace fs = std::filesystem;

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void WriteProcessFigures(const fs::path& dir, const ProcessFigures& f) {
  // The start time joins the pid because the system can give a pid to a later process.
  const std::string name = std::to_string(::getpid()) + "-" + std::to_string(f.startNs);
  const fs::path partial = dir / (name + ".partial");
  {
    std::ofstream out(partial);
    // A finding must be one word, since ReadOne splits at white space; an empty one would shift
    // findingNs into its place.
    out << (f.merging ? "merging" : "fuzzing") << " " << f.startNs << " " << f.endNs << " " << f.executions << " "
        << (f.finding.empty() ? "-" : f.finding) << " " << f.findingNs << "\n";
    for (uint64_t b : f.blocks) out << b << " ";
    out << "\n";
  }
  std::error_code ec;
  fs::rename(partial, dir / (name + ".figures"), ec);
}

namespace {

std::optional<ProcessFigures> ReadOne(const fs::path& path) {
  std::ifstream in(path);
  ProcessFigures f;
  std::string role;
  if (!(in >> role >> f.startNs >> f.endNs >> f.executions >> f.finding >> f.findingNs)) return std::nullopt;
  f.merging = role == "merging";
  if (f.finding == "-") f.finding.clear();
  uint64_t b = 0;
  while (in >> b) f.blocks.push_back(b);
  return f;
}

// The most spans (first input to last, both included) that overlap at one
// instant.
unsigned MostAtOnce(const std::vector<std::pair<int64_t, int64_t>>& spans) {
  std::vector<std::pair<int64_t, int>> edges;  // (instant, 0 for a start or 1 for an end)
  for (auto [start, end] : spans) {
    edges.emplace_back(start, 0);
    edges.emplace_back(end, 1);
  }
  std::sort(edges.begin(), edges.end());  // a start sorts before an end at the same instant
  unsigned now = 0;
  unsigned most = 0;
  for (auto [at, end] : edges) {
    // Spans 10-20 and 20-30 put both starts before the end at 20, so most reaches 2. A span needs
    // start <= end, or now could wrap below zero.
    now = end != 0 ? now - 1 : now + 1;
    most = std::max(most, now);
  }
  return most;
}

}  // namespace

FiguresTotal AddUpProcessFigures(const fs::path& dir, const ProcessFigures& own) {
  std::vector<ProcessFigures> all = {own};
  std::error_code ec;
  // If the folder cannot be opened, the loop has no entries and the total holds just own.
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".figures") continue;
    if (auto f = ReadOne(e.path())) all.push_back(std::move(*f));
  }
  FiguresTotal t;
  std::set<uint64_t> blocks;
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const ProcessFigures& f : all) {
    blocks.insert(f.blocks.begin(), f.blocks.end());
    if (f.merging) {
      t.mergingExecutions += f.executions;
    } else if (f.executions != 0) {
      t.fuzzingExecutions += f.executions;
      ++t.fuzzingProcesses;
      spans.emplace_back(f.startNs, f.endNs);
    }
    if (!f.finding.empty() && (!t.firstFinding || f.findingNs < t.firstFindingNs)) {
      t.firstFinding = f.finding;
      t.firstFindingNs = f.findingNs;
    }
  }
  t.blocks = blocks.size();
  t.mostAtOnce = MostAtOnce(spans);
  return t;
}

}  // namespace qv::emu::fuzz
