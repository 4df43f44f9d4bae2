#include <Files/InputFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::emu {

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// Each limit sits well above what the tools build and below what the
// sanitizers' memory cap can hold several times over. A volume is the
// largest thing the firmware reads; a file or a section lives inside one.
constexpr InputKindInfo kKinds[] = {
    {"scenario", 4 * kMiB},           // kScenario
    {"image", 16 * kMiB},             // kImage: twice the machines' 8 MiB image area
    {"volume", 64 * kMiB},            // kVolume
    {"FFS", 64 * kMiB},               // kFfsFile
    {"section contents", 64 * kMiB},  // kSectionBody
    {"debug", 256 * kMiB},            // kDebugFile
    {"firmware binary", 16 * kMiB},   // kFirmwareBinary
    {"output", 64 * kMiB},            // kRunOutput
};

const char* FileTypeText(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// Closes the descriptor however the read ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

const InputKindInfo& InputKindOf(InputKind kind) { return kKinds[static_cast<size_t>(kind)]; }

std::string SizeText(uint64_t bytes) {
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::vector<uint8_t> ReadInputFile(const std::filesystem::path& path, InputKind kind) {
  const InputKindInfo& info = InputKindOf(kind);
  const std::string what = info.name;
  // Non-blocking, so that opening a FIFO returns at once and fstat says what it is.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) throw InputFileError(path, what + " file not found", true);
    throw InputFileError(path, "cannot open the " + what + " file: " + std::strerror(error));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    throw InputFileError(path, "cannot read the " + what + " file: " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    throw InputFileError(
        path, std::string("is ") + FileTypeText(st.st_mode) + ", not a regular file (" + what + " file wanted)");
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > info.maxBytes) {
    throw InputFileError(path, what + " file of " + std::to_string(size) + " bytes is larger than the " +
                                   SizeText(info.maxBytes) + " limit for " + what + " files");
  }
  // A byte more than fstat gave is asked for, so a file that grows while
  // it is read is read to its end, or refused once past the limit.
  std::vector<uint8_t> bytes(size + 1);
  size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t got = ::read(file.fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw InputFileError(path, "cannot read the " + what + " file: " + std::strerror(errno));
    if (got == 0) break;
    used += static_cast<size_t>(got);
    if (used > info.maxBytes) {
      std::string reason = what;
      reason += " file grew past the " + SizeText(info.maxBytes) + " limit for " + what + " files while it was read";
      throw InputFileError(path, reason);
    }
    if (used == bytes.size()) bytes.resize(bytes.size() + 4096);  // it grew while read
  }
  bytes.resize(used);
  return bytes;
}

std::string ReadInputText(const std::filesystem::path& path, InputKind kind) {
  std::vector<uint8_t> bytes = ReadInputFile(path, kind);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace qv::emu
