/*
 * Writes a run's access trace as text and its ACPI tables as files. PrepareTableDir clears the
 * output directory of earlier table files and should run before WriteTableFiles, which does not
 * remove anything itself. IsTableFileName decides which files count as earlier output, so it and
 * the name built in WriteTableFiles have to change together. Directory failures are thrown as
 * InputError with the path in the message.
 */
#include <Report/Report.h>

#include <Errors/InputError.h>
#include <Files/OutputFile.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>

namespace qv::emu {

void WriteTrace(const RunResult& r, std::ostream& out) {
  out << "# time_us kind width dir address value rip\n";
  char line[128];
  for (const auto& e : r.trace) {
    // The longest possible line, with every number at its maximum, is 87 characters, so it fits
    // the buffer.
    std::snprintf(line, sizeof line, "%s %s %u %s 0x%" PRIX64 " 0x%" PRIX64 " 0x%" PRIX64 "\n",
                  Microseconds(e.picoseconds).c_str(), e.port ? "port" : "mem", e.width, e.write ? "W" : "R", e.address,
                  e.value, e.rip);
    out << line;
  }
  if (r.traceDropped != 0) {
    out << "# cut at trace_limit " << r.trace.size() << ": " << r.traceDropped << " later accesses not written\n";
  }
}

bool IsTableFileName(const std::string& name) {
  // NN-SIGNATURE-OEMTABLEID.aml, the two names of letters and digits.
  const std::string suffix = ".aml";
  // The shortest name is 10 characters, like "00-A-B.aml". This test comes first because the
  // suffix offset and the indexes 0 to 2 rely on it.
  if (name.size() < 2 + 1 + 1 + 1 + 1 + suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
      !std::isdigit(static_cast<unsigned char>(name[0])) || !std::isdigit(static_cast<unsigned char>(name[1])) ||
      name[2] != '-') {
    return false;
  }
  const std::string middle = name.substr(3, name.size() - 3 - suffix.size());
  const size_t dash = middle.find('-');
  // The first dash splits the two names, and neither may be empty. A second dash is refused by the
  // loop below, as it is no letter or digit.
  if (dash == std::string::npos || dash == 0 || dash + 1 == middle.size()) {
    return false;
  }
  for (size_t i = 0; i < middle.size(); ++i) {
    if (i != dash && !std::isalnum(static_cast<unsigned char>(middle[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> PrepareTableDir(const std::filesystem::path& dir) {
  std::error_code error;
  if (!std::filesystem::exists(dir, error)) {
    std::filesystem::create_directories(dir, error);
    if (error) {
      throw InputError(dir.string() + ": cannot create the directory: " + error.message());
    }
    return {};
  }
  if (!std::filesystem::is_directory(dir, error)) {
    throw InputError(dir.string() + ": --tables wants a directory, and this is a file");
  }
  // Files are only collected here and deleted after the whole listing has passed, so one foreign
  // entry stops the run before anything is lost.
  std::vector<std::filesystem::path> earlier;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !IsTableFileName(name)) {
      throw InputError(dir.string() + ": --tables writes into an empty or new directory, and this one holds \"" +
                       name.substr(0, 60) + "\", which no earlier run wrote");
    }
    earlier.push_back(entry.path());
  }
  // A directory that cannot be opened gives an empty iteration, so the loop is skipped and the
  // error surfaces here.
  if (error) {
    throw InputError(dir.string() + ": cannot list the directory: " + error.message());
  }
  std::vector<std::string> removed;
  for (const auto& path : earlier) {
    if (!std::filesystem::remove(path, error) || error) {
      throw InputError(path.string() + ": cannot remove a table file of an earlier run: " + error.message());
    }
    removed.push_back(path.filename().string());
  }
  // Directory order is unspecified; sorting gives the caller a stable list.
  std::sort(removed.begin(), removed.end());
  return removed;
}

size_t WriteTableFiles(const RunResult& r, const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    throw InputError(dir.string() + ": cannot create the directory: " + error.message());
  }
  // Signatures and OEM ids can hold spaces or other bytes unfit for a file name: "AB C_" becomes
  // "ABC". An empty result becomes "table", since IsTableFileName wants both names filled.
  auto clean = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    }
    return out.empty() ? std::string("table") : out;
  };
  for (size_t i = 0; i < r.tables.size(); ++i) {
    const auto& t = r.tables[i];
    char prefix[32];
    // The index keeps two tables with the same signature and OEM id from sharing a file.
    std::snprintf(prefix, sizeof prefix, "%02zu", i);
    auto path = dir / (std::string(prefix) + "-" + clean(t.Signature()) + "-" + clean(t.OemTableId()) + ".aml");
    WriteOutputFile(path, std::string_view(reinterpret_cast<const char*>(t.bytes.data()), t.bytes.size()));
  }
  return r.tables.size();
}

}  // namespace qv::emu
