/*
 * Finds the QEMU program and runs a command as a child process under a time limit. RunProcess
 * forks, sends the child's output to a log file, calls started once and then polls every
 * kPollInterval. The loop ends when the child does, when stopWhen asks for it or when the limit
 * passes; in the last two cases the child is killed and reaped before the result is filled in.
 */
#include <Qemu/QemuProcess.h>

#include <Firmware/FirmwareConfig.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::emu::qemu {

namespace {

constexpr const char kQemuProgram[] = "qemu-system-x86_64";
constexpr auto kPollInterval = std::chrono::milliseconds(10);

bool IsExecutable(const std::filesystem::path& p) { return ::access(p.c_str(), X_OK) == 0; }

}  // namespace

std::filesystem::path FindQemu() {
  // A set but unusable QV_QEMU is an error rather than a reason to search PATH; an empty one
  // counts as unset.
  if (const char* forced = std::getenv("QV_QEMU"); forced != nullptr && *forced != '\0') {
    if (!IsExecutable(forced)) {
      throw InputError(std::string("QV_QEMU=") + forced + ": not an executable");
    }
    return forced;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / kQemuProgram;
    // Empty entries, as in /a::/b, are skipped.
    if (end > start && IsExecutable(candidate)) {
      return candidate;
    }
    start = end + 1;
  }
  throw InputError(std::string(kQemuProgram) + " not found on PATH (install Debian's qemu-system-x86)");
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
                         std::chrono::milliseconds limit, const std::function<bool()>& stopWhen,
                         const std::function<void()>& started) {
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);

  auto startedAt = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    throw InputError(std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
  }
  // The child leaves through _exit, so it does not run the parent's exit handlers or flush its
  // copied buffers. Status 126 means the redirection failed, 127 that execv did.
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || log < 0 || ::dup2(in, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) {
      ::_exit(126);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }

  ProcessResult result;
  int status = 0;
  // The limit is not checked while started runs, so it must end by itself; if it throws, the child
  // is killed and reaped first.
  if (started) {
    try {
      started();
    } catch (...) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      throw;
    }
  }
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    // Tested before stopWhen and the limit, so a child that has already ended keeps its own
    // status.
    if (done == pid) {
      break;
    }
    if (done < 0 && errno != EINTR) {
      throw InputError(std::string("waiting for ") + argv[0] + ": " + std::strerror(errno));
    }
    if (stopWhen && stopWhen()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    if (std::chrono::steady_clock::now() - startedAt >= limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
  // A child that exits just as the limit kills it still counts as timed out only.
  if (!result.timedOut && WIFEXITED(status)) {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace qv::emu::qemu
