// Functions and lines of the debug link, by image offset.
#include <Symbols/SymbolTable.h>

#include <Firmware/FirmwareConfig.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
