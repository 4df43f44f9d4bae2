// Running the real ACPI tools from tests, and scratch files for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::emu::testing {

// A fresh, empty directory under the test build tree.
std::filesystem::path ScratchDir(const std::string& name);

std::vector<uint8_t> ReadBinary(const std::filesystem::path& path);
void WriteBinary(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

struct ToolResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};
// Runs `command` with `dir` as working directory.
ToolResult RunTool(const std::filesystem::path& dir, const std::string& command);

}  // namespace qv::emu::testing
