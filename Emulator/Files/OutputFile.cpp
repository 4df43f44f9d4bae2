/*
 * Carries an output file from open to checked close. A failed open is only recorded by the
 * constructor, so the caller must reach Close to hear of it.
 */
#include <Files/OutputFile.h>

#include <Errors/InputError.h>

#include <cerrno>
#include <cstring>

namespace qv::emu {

OutputFile::OutputFile(const std::filesystem::path& path) : path_(path) {
  errno = 0;
  out_.open(path, std::ios::binary | std::ios::trunc);
  if (!out_.is_open()) openError_ = errno;
}

void OutputFile::Close() {
  // A second Close lands here too, with openError_ still 0, and reports "not opened".
  if (!out_.is_open()) {
    throw InputError(path_.string() +
                     ": cannot write: " + (openError_ != 0 ? std::strerror(openError_) : "not opened"));
  }
  // A write that failed earlier left its errno; otherwise the flush sets it.
  if (!out_.fail()) {
    errno = 0;
    out_.flush();
  }
  const int error = errno;
  out_.close();
  // An earlier failure stays set through close(), so this one test covers writes, flush and close.
  if (out_.fail()) {
    throw InputError(path_.string() + ": cannot write" + (error != 0 ? std::string(": ") + std::strerror(error) : ""));
  }
}

void WriteOutputFile(const std::filesystem::path& path, std::string_view bytes) {
  OutputFile file(path);
  file.Stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.Close();
}

}  // namespace qv::emu
