// Functions and lines of the debug link, by image offset.
#include <Symbols/SymbolTable.h>

#include <Firmware/FirmwareConfig.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv::emu {
namespace {

const std::filesystem::path kBuild = QV_BUILD_DIR;

TEST(SymbolTable, NamesFunctionsAndLinesOfTheDebugLink) {
  SymbolTable symbols = SymbolTable::Load((kBuild / "Quorvalin.debug.efi").string());
  const auto& functions = symbols.Functions();
  ASSERT_FALSE(functions.empty());
  const SymbolFunction* entry = nullptr;
  for (size_t i = 0; i < functions.size(); ++i) {
    // Ranges are half-open: end is one past the last byte, so end - 1 still belongs to the
    // function and the next one may begin exactly at end.
    EXPECT_LT(functions[i].begin, functions[i].end);
    if (i > 0) {
      EXPECT_LE(functions[i - 1].end, functions[i].begin) << "ordered, no overlap";
    }
    if (functions[i].name == "DriverImageEntry") entry = &functions[i];
  }
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(symbols.FunctionAt(entry->begin), entry);
  EXPECT_EQ(symbols.FunctionAt(entry->end - 1), entry);
  EXPECT_EQ(symbols.FunctionAt(0), nullptr) << "the headers hold no code";
  auto line = symbols.LineAt(entry->begin);
  ASSERT_TRUE(line);
  EXPECT_THAT(line->file, ::testing::EndsWith("DriverEntryPoint.cpp"));
  EXPECT_GT(line->line, 0u);

  // The start-up steps inlined into the entry, each inside it.
  std::vector<std::string> inlined;
  // in.function is an index into Functions(), which ties each inlined range to the function that
  // must enclose it.
  for (const auto& in : symbols.Inlined()) {
    if (&functions[in.function] == entry && in.depth <= 2) inlined.push_back(in.name);
    EXPECT_GE(in.begin, functions[in.function].begin);
    EXPECT_LE(in.end, functions[in.function].end);
  }
  // A superset check, so further steps inlined into the entry do not break the test.
  EXPECT_THAT(inlined, ::testing::IsSupersetOf({"RunLibraryStartup", "PrintLevelConstructor", "SerialPortInitialize",
                                                "InstallBoardAcpiTables"}));

  // Moved to another code offset, every offset moves with it and lines follow.
  const uint64_t begin = entry->begin;
  // The name and the old start are copied before the move, because entry points into the table
  // that MoveCodeTo changes.
  const std::string name = entry->name;
  symbols.MoveCodeTo(symbols.CodeOffset() - 0x100);
  ASSERT_NE(symbols.FunctionAt(begin - 0x100), nullptr);
  EXPECT_EQ(symbols.FunctionAt(begin - 0x100)->name, name);
  ASSERT_TRUE(symbols.LineAt(begin - 0x100));
  EXPECT_EQ(symbols.LineAt(begin - 0x100)->line, line->line);
}

// Our reader's line for a sample of addresses (every fourth row of the line
// tables) is gdb's, asked with `info line *ADDRESS` on the same file; a row
// of line 0 (code the compiler gave no line) is one gdb folds into the row
// before, so there our reader has none.
TEST(SymbolTable, LinesAreGdbsForASampleOfAddresses) {
  if (std::string(QV_GDB).empty()) {
    GTEST_SKIP() << "gdb not found (scripts/install-deps.sh installs it)";
  }
  const std::filesystem::path debug = kBuild / "Quorvalin.debug.efi";
  SymbolTable symbols = SymbolTable::Load(debug.string());
  const uint64_t base = 0x140000000;  // the link's ImageBase: gdb speaks in its addresses
  std::vector<uint64_t> sample;
  const std::vector<SymbolLineRow> rows = symbols.LineRows();
  for (size_t i = 0; i < rows.size(); i += 4) {
    sample.push_back(rows[i].offset);
  }
  const auto script = std::filesystem::temp_directory_path() / ("qv-info-line-" + std::to_string(getpid()) + ".gdb");
  {
    std::ofstream out(script);
    for (uint64_t offset : sample) {
      out << "info line *0x" << std::hex << base + offset << "\n";
    }
  }
  const std::string command =
      std::string(QV_GDB) + " -nx -batch -x " + script.string() + " " + debug.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> answers;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    answers.emplace_back(buffer);
  }
  pclose(pipe);
  std::filesystem::remove(script);
  ASSERT_EQ(answers.size(), sample.size());
  unsigned compared = 0;
  for (size_t i = 0; i < sample.size(); ++i) {
    SCOPED_TRACE(answers[i]);
    std::optional<SourceLine> ours = symbols.LineAt(sample[i]);
    if (!ours) {
      continue;  // line 0
    }
    ++compared;
    EXPECT_EQ(answers[i].rfind("Line " + std::to_string(ours->line) + " of \"", 0), 0u) << ours->line;
    EXPECT_NE(answers[i].find(ours->file + "\""), std::string::npos) << ours->file;
  }
  EXPECT_GT(compared, sample.size() / 2);
}

// The functions at an address, innermost first, are those `addr2line -i -f`
// gives, for every out-of-line function's entry and each inlined step's
// start.
TEST(SymbolTable, FramesAreAddr2linesInlinedFrames) {
  const std::filesystem::path debug = kBuild / "Quorvalin.debug.efi";
  SymbolTable symbols = SymbolTable::Load(debug.string());
  const uint64_t base = 0x140000000;
  std::vector<uint64_t> sample;
  for (const auto& f : symbols.Functions()) sample.push_back(f.begin);
  for (const auto& in : symbols.Inlined()) sample.push_back(in.begin);
  std::string command = "addr2line -i -f -e " + debug.string();
  for (uint64_t offset : sample) {
    char address[32];
    std::snprintf(address, sizeof address, " 0x%llx", static_cast<unsigned long long>(base + offset));
    command += address;
  }
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;  // function, FILE:LINE, function, FILE:LINE ...
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    lines.push_back(line.substr(0, line.find_last_not_of('\n') + 1));
  }
  ASSERT_EQ(pclose(pipe), 0);
  size_t at = 0;
  unsigned inlinedFrames = 0;
  for (uint64_t offset : sample) {
    const std::vector<SymbolTable::Frame> frames = symbols.FramesAt(offset);
    ASSERT_FALSE(frames.empty()) << offset;
    for (const auto& frame : frames) {
      SCOPED_TRACE(offset);
      ASSERT_LT(at + 1, lines.size());
      EXPECT_EQ(lines[at], frame.function);
      EXPECT_THAT(lines[at + 1], ::testing::EndsWith(frame.source.file + ":" + std::to_string(frame.source.line)));
      at += 2;
    }
    inlinedFrames += static_cast<unsigned>(frames.size() - 1);
  }
  EXPECT_EQ(at, lines.size()) << "addr2line gave more frames";
  EXPECT_GT(inlinedFrames, 10u);
}

TEST(SymbolTable, FilesWithoutDwarfAreBadInput) {
  const auto text = std::filesystem::temp_directory_path() / "qv-not-an-image.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Load opens it.
  std::ofstream(text) << "not an image";
  // An image, a plain text file and a missing path must all end in the same exception type.
  for (const auto& path : {kBuild / "Quorvalin.efi", text, kBuild / "no-such-file.efi"}) {
    EXPECT_THROW(SymbolTable::Load(path.string()), InputError) << path;
  }
  std::filesystem::remove(text);
}

}  // namespace
}  // namespace qv::emu
