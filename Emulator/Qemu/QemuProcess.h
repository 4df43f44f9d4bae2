// Starts qemu-system-x86_64 and waits for it, with a time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qv::emu::qemu {

struct ProcessResult {
  bool timedOut = false;  // killed at the time limit
  bool exited = false;    // ended by exit(), not by a signal
  int exitStatus = 0;
  double seconds = 0;
};

// The qemu-system-x86_64 to run: $QV_QEMU when set, else the one on PATH.
// Throws InputError when there is none.
std::filesystem::path FindQemu();

// Runs `argv` (argv[0] is the program) with stdin from /dev/null and
// stdout and stderr into `logFile`; kills it after `limit`, or as soon as
// `stopWhen` (asked every poll) says so. `started` is called once, right
// after the program has been started.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
                         std::chrono::milliseconds limit, const std::function<bool()>& stopWhen = {},
                         const std::function<void()>& started = {});

}  // namespace qv::emu::qemu
