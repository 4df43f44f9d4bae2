/*
 * Gives tests an emptied scratch directory, whole-file binary reads and writes, and a shell run
 * whose combined output passes through a log file in the working directory.
 */
#include "ToolRun.h"

#include <sys/wait.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qv::emu::testing {

std::filesystem::path ScratchDir(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(QV_TEST_SCRATCH) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::vector<uint8_t> ReadBinary(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBinary(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ToolResult RunTool(const std::filesystem::path& dir, const std::string& command) {
  const std::filesystem::path log = dir / "tool-output.txt";
  // The quotes keep paths with spaces whole, and `&&` skips the command if the directory cannot be
  // entered.
  const std::string line = "cd '" + dir.string() + "' && " + command + " > '" + log.string() + "' 2>&1";
  const int status = std::system(line.c_str());
  ToolResult result;
  // `std::system` returns a wait status, not an exit code; a shell ended by a signal gives -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  result.output = text.str();
  return result;
}

}  // namespace qv::emu::testing
