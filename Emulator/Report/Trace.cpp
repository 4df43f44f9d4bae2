#include <Report/Report.h>

#include <cinttypes>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace qv::emu {

void WriteTrace(const RunResult& r, std::ostream& out) {
  out << "# time_us kind width dir address value rip\n";
  char line[128];
  for (const auto& e : r.trace) {
    std::snprintf(line, sizeof line, "%s %s %u %s 0x%" PRIX64 " 0x%" PRIX64 " 0x%" PRIX64 "\n",
                  Microseconds(e.picoseconds).c_str(), e.port ? "port" : "mem", e.width, e.write ? "W" : "R",
                  e.address, e.value, e.rip);
    out << line;
  }
  if (r.traceDropped != 0) {
    out << "# cut at trace_limit " << r.trace.size() << ": " << r.traceDropped << " later accesses not written\n";
  }
}

size_t WriteTableFiles(const RunResult& r, const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    throw InputError(dir.string() + ": cannot create the directory: " + error.message());
  }
  auto clean = [](std::string s) {
    std::string out;
    for (char c : s) {
      if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    }
    return out.empty() ? std::string("table") : out;
  };
  for (size_t i = 0; i < r.tables.size(); ++i) {
    const auto& t = r.tables[i];
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%02zu", i);
    auto path = dir / (std::string(prefix) + "-" + clean(t.Signature()) + "-" + clean(t.OemTableId()) + ".aml");
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(t.bytes.data()), static_cast<std::streamsize>(t.bytes.size()));
    if (!file) {
      throw InputError(path.string() + ": cannot write");
    }
  }
  return r.tables.size();
}

}  // namespace qv::emu
