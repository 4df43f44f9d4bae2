// The one way the tools write an output file: written whole or streamed,
// then closed and checked, so that a full disk or a device that refuses
// the bytes (/dev/full) is an error naming the file, not a file that
// silently holds less than it should.
//
//   OutputFile out(path);
//   WriteLcov(out.Stream());
//   out.Close();                     // throws InputError if any write failed
//   WriteOutputFile(path, text);     // the same in one call
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace qv::emu {

class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path);
  std::ostream& Stream() { return out_; }
  // Flushes and closes the file; throws InputError ("PATH: cannot write:
  // REASON") when it could not be opened or any byte could not be written.
  void Close();

 private:
  std::filesystem::path path_;
  std::ofstream out_;
  int openError_ = 0;
};

void WriteOutputFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qv::emu
