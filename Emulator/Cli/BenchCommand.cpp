// bench: emulated boot figures for the shipped image, which are the same on
// every host, and the host's wall-clock time per emulated boot.
#include <Cli/Commands.h>

#include <Firmware/Status.h>
#include <Firmware/Volumes.h>
#include <Machine/Machine.h>
#include <Machine/Paths.h>
#include <Qemu/QemuProcess.h>
#include <Report/Report.h>
#include <Scenario/UserArtefacts.h>
#include <Volume/VolumeBuilder.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <tuple>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace qv::emu {

namespace {

// Names the file that is searched for tables and also the file rebuilt around their copies.
constexpr Guid kBoard14TableFile{0x0A6A8929, 0xE21C, 0x4293, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2D}};

struct BenchOptions {
  std::string image;
  std::string scenario;
  unsigned runs = 31;
  unsigned tables = 64;
  unsigned fuzzSeconds = 0;  // 0: no fuzzing figures
  std::string plantedImage;
  std::vector<unsigned> fuzzForks;  // -fork=N runs, each after a run on one core
  unsigned fuzzRounds = 3;
};

// The scenario with its print level coming from CMOS alone.
Scenario WithCmosLevel(Scenario s, uint32_t level) {
  // The scenario is taken by value, so the caller's keeps its own print level settings.
  s.firmware.printLevelHobCount = 0;
  board::SetCmosPrintLevel(s.board.cmos, level);
  return s;
}

// One volume whose board-14 table file holds `count` raw sections, taken in
// turn from the tables of the scenario's volumes.
Scenario WithTables(Scenario s, unsigned count) {
  std::vector<std::vector<uint8_t>> tables;
  for (const auto& config : s.firmware.volumes) {
    Volume v(config);
    // Asks for the raw sections by instance number until one is not found, so a volume without the
    // file adds nothing.
    for (uint64_t i = 0;; ++i) {
      auto section = v.FindSection(kBoard14TableFile, formats::kSectionRaw, i);
      if (!section) break;
      // Copied, because the volume object is gone after this pass while the tables are needed
      // below.
      tables.emplace_back(section->begin(), section->end());
    }
  }
  // Also keeps the modulo below from dividing by zero.
  if (tables.empty()) {
    throw InputError("bench: the scenario's volumes hold no board-14 table to replicate");
  }
  volume::FileRecipe file;
  // The recipe has its own GUID type, so the name is carried over field by field.
  file.name.data1 = kBoard14TableFile.data1;
  file.name.data2 = kBoard14TableFile.data2;
  file.name.data3 = kBoard14TableFile.data3;
  std::copy(kBoard14TableFile.data4.begin(), kBoard14TableFile.data4.end(), file.name.data4);
  file.type = formats::kFileTypeFreeform;
  for (unsigned i = 0; i < count; ++i) {
    // With 3 tables found and a count of 5 the sections are tables 0, 1, 2, 0, 1.
    file.sections.push_back(volume::SectionRecipe{formats::kSectionRaw, tables[i % tables.size()]});
  }
  volume::VolumeRecipe recipe;
  recipe.files.push_back(std::move(file));
  // Replaces the whole volume list, so the new scenario contains no other firmware files.
  s.firmware.volumes = {VolumeConfig{"<bench: " + std::to_string(count) + " tables>", volume::BuildVolume(recipe)}};
  return s;
}

RunResult Boot(const Scenario& s, const std::vector<uint8_t>& image, const std::string& path,
               const MachineOptions& options = {}) {
  RunResult r = RunMachine(s, image, path, options);
  if (r.stop != StopKind::Returned) {
    throw InputError("bench: the image did not return: " + r.stopMessage);
  }
  return r;
}

// What one fresh boot asks of the processor library: a boot as timed
// gives the hook calls and the memory-map rebuilds, one more with every
// block and store hooked gives the rest. A block that runs is translated
// once on a fresh processor (nothing in a boot rewrites code it ran).
void PrintCensus(const Scenario& s, const std::vector<uint8_t>& image, const std::string& path) {
  Cpu::Census timed, full;
  MachineOptions options;
  options.census = &timed;
  Boot(s, image, path, options);
  options.census = &full;
  options.fullCensus = true;
  RunResult r = Boot(s, image, path, options);
  std::printf("per fresh boot (print level 0x80000042): translated blocks %" PRIu64 " (firmware %" PRIu64
              ", image %" PRIu64 "), guest instructions %" PRIu64 " (firmware %" PRIu64 ", image %" PRIu64
              "), guest stores %" PRIu64 " (firmware %" PRIu64 ", image %" PRIu64 "), memory-map changes %" PRIu64
              " (regions mapped), block-hook calls %" PRIu64 "\n",
              full.uncountedBlocks + full.countedBlocks, full.uncountedBlocks, full.countedBlocks,
              full.uncountedInstructions + r.guestInstructions, full.uncountedInstructions, r.guestInstructions,
              full.uncountedStores + full.countedStores, full.uncountedStores, full.countedStores, timed.regionsMapped,
              timed.blockHookCalls);
}

void PrintBoot(const char* label, const RunResult& r) {
  std::printf("%-28s emulated boot %12s us, %9" PRIu64 " guest instructions, %7" PRIu64 " port accesses, %4" PRIu64
              " memory-mapped accesses, %zu tables, %s\n",
              label, Microseconds(r.emulatedPicoseconds).c_str(), r.guestInstructions, r.ioAccesses, r.mmioAccesses,
              r.tables.size(), r.status ? StatusName(*r.status).c_str() : "-");
}

// The figures a boot reports, which a restored processor must reproduce.
bool SameBoot(const RunResult& a, const RunResult& b) {
  // Compares emulated figures only, as wall-clock time differs from run to run. Tables are
  // compared by number, not content, while the text of both UARTs must match exactly.
  return a.stop == b.stop && a.status == b.status && a.guestInstructions == b.guestInstructions &&
         a.ioAccesses == b.ioAccesses && a.mmioAccesses == b.mmioAccesses &&
         a.emulatedPicoseconds == b.emulatedPicoseconds && a.uartText[0] == b.uartText[0] &&
         a.uartText[1] == b.uartText[1] && a.tables.size() == b.tables.size() && a.maxStackBytes == b.maxStackBytes;
}

// Takes its own copy of the times to sort, and needs at least one, which the lower limit of --runs
// ensures. For an even number of runs the median is the upper of the two middle values: with 4
// runs it is the third smallest.
void PrintTimes(uint32_t level, const char* how, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf(
      "wall clock per emulated boot (print level 0x%08X, %s): median %.3f ms of %zu runs (min %.3f, max %.3f)\n", level,
      how, ms[ms.size() / 2], ms.size(), ms.front(), ms.back());
}

// The figures line `fuzz` ends with (Emulator/Fuzz/FuzzLoop.cpp).
struct FuzzFigures {
  uint64_t executions = 0;
  double seconds = 0, perSecond = 0;
  uint64_t blocks = 0;
  std::optional<double> foundAfter;
  std::string line;
  double cpuSeconds = 0;  // of the process and every inner process it waited for
  double othersCores = 0;  // cores the rest of the host kept busy meanwhile, on average
};

// Processor time the whole host has spent busy since it started
// (/proc/stat's first line: user, nice, system, irq, softirq and steal).
double HostBusySeconds() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return static_cast<double>(user + nice + system + irq + softirq + steal) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ChildrenCpuSeconds() {
  rusage r{};
  ::getrusage(RUSAGE_CHILDREN, &r);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(r.ru_utime) + seconds(r.ru_stime);
}

// Runs `quorvalin-emu fuzz ARGS` as a process of its own (libFuzzer ends
// the process it runs in), allowing it `seconds` and a minute more, and
// reads its figures line from what it printed.
FuzzFigures FuzzProcess(std::vector<std::string> args, unsigned seconds) {
  std::filesystem::path findings =
      std::filesystem::temp_directory_path() / ("qv-bench-fuzz-" + std::to_string(::getpid()));
  std::filesystem::path log = findings.string() + ".log";
  std::filesystem::remove_all(findings);
  std::vector<std::string> argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "fuzz", "--findings",
                                   findings.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const double cpuBefore = ChildrenCpuSeconds();
  const double hostBefore = HostBusySeconds();
  const auto start = std::chrono::steady_clock::now();
  qemu::RunProcess(argv, log, std::chrono::seconds(seconds + 60));
  FuzzFigures f;
  f.cpuSeconds = ChildrenCpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.othersCores = wall > 0 ? std::max(0.0, HostBusySeconds() - hostBefore - f.cpuSeconds) / wall : 0.0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (std::sscanf(line.c_str(), "fuzz: %" SCNu64 " executions in %lf s (%lf exec/s), %" SCNu64, &f.executions,
                    &f.seconds, &f.perSecond, &f.blocks) == 4) {
      f.line = line;
      if (auto at = line.find("first finding after "); at != std::string::npos) {
        f.foundAfter = std::strtod(line.c_str() + at + 20, nullptr);
      }
    }
  }
  std::filesystem::remove_all(findings);
  std::filesystem::remove(log);
  if (f.line.empty()) throw std::runtime_error("bench: the fuzzer ended without its figures: fuzz " + args.at(0) + " " + args.at(1));
  return f;
}

// The host's load average over the last minute, as /proc/loadavg says.
double LoadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Executions a second and blocks covered with -fork=N against one core,
// each -fork run right after a run on one core, so that both see about the
// same load on a shared host.
void BenchFuzzScaling(const BenchOptions& o, const std::string& image) {
  const std::string seconds = std::to_string(o.fuzzSeconds);
  std::vector<std::vector<double>> ratios(o.fuzzForks.size());
  for (unsigned round = 1; round <= o.fuzzRounds; ++round) {
    for (size_t i = 0; i < o.fuzzForks.size(); ++i) {
      const unsigned n = o.fuzzForks[i];
      const double load = LoadAverage();
      FuzzFigures one = FuzzProcess({"--image", image, "--max-total-time", seconds, "--", "-seed=14"}, o.fuzzSeconds);
      FuzzFigures many = FuzzProcess(
          {"--image", image, "--max-total-time", seconds, "--", "-seed=14", "-fork=" + std::to_string(n)},
          o.fuzzSeconds);
      ratios[i].push_back(one.perSecond > 0 ? many.perSecond / one.perSecond : 0.0);
      // Executions per second of processor time: what the parallel mode
      // costs in itself, whatever share of the cores the host gave it.
      auto perCpu = [](const FuzzFigures& f) {
        return f.cpuSeconds > 0 ? static_cast<double>(f.executions) / f.cpuSeconds : 0.0;
      };
      std::printf("round %u (load average %.1f): one core %.0f exec/s, %" PRIu64 " blocks, %.0f exec/cpu-s, others busy "
                  "on %.1f cores; -fork=%u %.0f exec/s, %" PRIu64 " blocks, %.0f exec/cpu-s, others on %.1f cores: "
                  "%.2f times one core, %.2f of %u cores\n",
                  round, load, one.perSecond, one.blocks, perCpu(one), one.othersCores, n, many.perSecond, many.blocks,
                  perCpu(many), many.othersCores, ratios[i].back(), ratios[i].back() / n, n);
      std::fflush(stdout);
    }
  }
  for (size_t i = 0; i < o.fuzzForks.size(); ++i) {
    const double r = Median(ratios[i]);
    std::printf("-fork=%u: median %.2f times the executions a second of one core, %.2f of %u cores (%u rounds)\n",
                o.fuzzForks[i], r, r / o.fuzzForks[i], o.fuzzForks[i], o.fuzzRounds);
  }
}

std::string PlantedImage(const BenchOptions& o) {
  return o.plantedImage.empty() ? (ExecutableDir() / "Tests/PlantedFault/Quorvalin-PlantedFault.efi").string()
                                : o.plantedImage;
}

void BenchFuzz(const BenchOptions& o, const std::string& image) {
  if (!o.fuzzForks.empty()) {
    BenchFuzzScaling(o, image);
    return;
  }
  const std::string planted = PlantedImage(o);
  FuzzFigures shipped = FuzzProcess(
      {"--image", image, "--max-total-time", std::to_string(o.fuzzSeconds), "--", "-seed=14"}, o.fuzzSeconds);
  std::printf("fuzzing %s for %u s on one core: %" PRIu64 " executions, %.0f exec/s, %" PRIu64
              " guest blocks of the image covered%s\n",
              image.c_str(), o.fuzzSeconds, shipped.executions, shipped.perSecond, shipped.blocks,
              shipped.foundAfter ? " (stopped at a finding)" : "");
  FuzzFigures found = FuzzProcess({"--image", planted, "--max-total-time", "600", "--", "-seed=14"}, 600);
  if (found.foundAfter) {
    std::printf("fuzzing the planted-fault image: found after %.1f s (%" PRIu64 " executions, %.0f exec/s)\n",
                *found.foundAfter, found.executions, found.perSecond);
  } else {
    std::printf("fuzzing the planted-fault image: not found in %.0f s\n", found.seconds);
  }
}

int Bench(const BenchOptions& o) {
  RunInputs in = LoadRunInputs(o.image, o.scenario);
  if (o.fuzzSeconds != 0) {
    (void)ReadRunInput(PlantedImage(o), InputKind::kImage);  // a missing one is bad input before any boot
  }
  const Scenario& base = in.scenario;
  const auto& image = in.image;
  std::string path = in.imagePath.string();
  std::printf("Benchmark of %s on %s\n", path.c_str(), in.scenarioPath.string().c_str());

  Scenario quiet = WithCmosLevel(base, 0);
  Scenario verbose = WithCmosLevel(base, 0x80000042);
  RunResult q = Boot(quiet, image, path);
  PrintBoot("print level 0x00000000:", q);
  RunResult v = Boot(verbose, image, path);
  PrintBoot("print level 0x80000042:", v);

  PrintCensus(verbose, image, path);

  RunResult many = Boot(WithTables(verbose, o.tables), image, path);
  char label[64];
  std::snprintf(label, sizeof label, "%u tables, 0x80000042:", o.tables);
  PrintBoot(label, many);
  for (const auto* r : {&v, &many}) {
    uint64_t busy = r->UartBusyDuringRun(0);
    double share =
        r->emulatedPicoseconds ? 100.0 * static_cast<double>(busy) / static_cast<double>(r->emulatedPicoseconds) : 0.0;
    std::printf("serial line use with %zu tables: UART 0x3F8 busy %s us of %s us, %.1f%% of the boot\n",
                r->tables.size(), Microseconds(busy).c_str(), Microseconds(r->emulatedPicoseconds).c_str(), share);
  }

  for (const auto& [level, scenario, fresh] : {std::tuple{0u, &quiet, &q}, std::tuple{0x80000042u, &verbose, &v}}) {
    // A fresh machine for each boot: processor start-up and translation every time.
    std::vector<double> freshMs;
    for (unsigned i = 0; i < o.runs; ++i) {
      auto start = std::chrono::steady_clock::now();
      Boot(*scenario, image, path);
      freshMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // One processor for every boot, restored to the image's entry each time.
    RepeatedBoot repeated(*scenario, image, path);
    std::vector<double> reusedMs;
    for (unsigned i = 0; i < o.runs; ++i) {
      auto start = std::chrono::steady_clock::now();
      RunResult r = repeated.Boot();
      reusedMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (!SameBoot(r, *fresh)) {
        throw std::runtime_error("bench: a repeated boot differs from a fresh one");
      }
    }
    PrintTimes(level, "fresh processor", freshMs);
    PrintTimes(level, "one processor, restored", reusedMs);
  }
  if (o.fuzzSeconds != 0) {
    BenchFuzz(o, path);
  }
  return 0;
}

}  // namespace

void AddBenchCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<BenchOptions>();
  CLI::App* bench = app.add_subcommand("bench", "Measure emulated boots of the shipped image");
  bench->add_option("--image", options->image, "PE32+ image (default: Quorvalin.efi beside this program)")->type_name("FILE");
  bench->add_option("--scenario", options->scenario, "base scenario (default: Boards/Board14/scenario.toml)")->type_name("FILE");
  bench->add_option("--runs", options->runs, "boots timed on the wall clock")->check(CLI::Range(1u, 1000u));
  bench->add_option("--tables", options->tables, "tables in the serial-line scenario")->type_name("DIR")->check(CLI::Range(1u, 1024u));
  bench
      ->add_option("--fuzz-seconds", options->fuzzSeconds,
                   "also fuzz the image this long, then the planted-fault image until found (0: not)")
      ->check(CLI::Range(0u, 86400u));
  bench
      ->add_option("--fuzz-forks", options->fuzzForks,
                   "with --fuzz-seconds: fuzz with -fork=N for each N, each run after one on one core")
      ->delimiter(',')
      ->check(CLI::Range(1u, 1024u));
  bench->add_option("--fuzz-rounds", options->fuzzRounds, "rounds of --fuzz-forks runs")
      ->check(CLI::Range(1u, 100u))
      ->capture_default_str();
  bench->add_option("--planted-image", options->plantedImage,
                    "planted-fault image (default: Tests/PlantedFault/Quorvalin-PlantedFault.efi here)")->type_name("FILE");
  bench->callback([options, &exitCode] { exitCode = Bench(*options); });
}

}  // namespace qv::emu
