// The volume sub-commands of the emulator's command line:
//
//   mkfv -o OUT.fv [--ffs3] [--block-size N] [--erase-polarity 0|1]
//        --file GUID [--type N] [--no-checksum]
//          (--raw FILE | --section TYPE:FILE | --ui NAME)... [--file ...]
//   inspect FILE.fv
//
// Options after a --file apply to that file, in command-line order. TYPE is
// a number (0x19) or a name (RAW, UI, VERSION, FREEFORM, PE32, ...); file
// types likewise (RAW, FREEFORM, DRIVER, ... or a number). Bad input gives
// one line "PROGRAM mkfv: <reason>" (PROGRAM inspect: FILE: <reason>) on the
// error stream and exit status 2; PROGRAM is the program's own name.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace CLI {
class App;
}

namespace qv::emu::volume {

inline constexpr int kExitBadInput = 2;

// Adds the sub-command to `app`. When it runs (during app.parse), its
// status goes to `exitCode`: 0, or kExitBadInput. Option syntax errors are
// CLI11's own parse errors, thrown from app.parse as usual.
CLI::App* AddMkfvCommand(CLI::App& app, int& exitCode, std::ostream& out, std::ostream& err,
                         const char* program = "quorvalin-emu");
CLI::App* AddInspectCommand(CLI::App& app, int& exitCode, std::ostream& out, std::ostream& err,
                            const char* program = "quorvalin-emu");

// Standalone forms; `args` are the words after the sub-command's name.
// CLI11 parse errors are reported on `err` and give kExitBadInput too
// (--help prints the usage and returns 0).
int RunMkfv(std::span<const std::string> args, std::ostream& out, std::ostream& err,
            const char* program = "quorvalin-emu");
int RunInspect(std::span<const std::string> args, std::ostream& out, std::ostream& err,
               const char* program = "quorvalin-emu");

}  // namespace qv::emu::volume
