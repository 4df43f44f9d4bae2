// The outputs of a run: the readable summary, the JSON report, the access
// trace and the installed tables as files.
#pragma once

#include <Report/RunResult.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::emu {

void WriteSummary(const RunResult& result, std::ostream& out);
// Who observed the run: the emulator sees its board and clock too; on QEMU
// only what the firmware reports (and the serial text) is known.
enum class Observer { kEmulator, kQemu };
// The keys both machines fill come from the firmware's report; the board's
// and the clock's only where the emulator ran.
nlohmann::json JsonReport(const RunResult& result, Observer observer = Observer::kEmulator);
// A JSON document as text, with a line end. Text a run took from its
// inputs (table ids, a debug file's function names) may be any bytes:
// sequences that are not UTF-8 become U+FFFD, so the document stays valid.
std::string JsonDocument(const nlohmann::json& json, int indent);
// One access a line: time_us kind width r/w address value rip.
void WriteTrace(const RunResult& result, std::ostream& out);
// Value Change Dump of the UART transmit lines, the signal ports and the
// breakpoints, on the emulated clock (docs/waveforms.md).
void WriteVcd(const RunResult& result, std::ostream& out);
// Each installed table as DIR/NN-SIGNATURE-OEMTABLEID.aml; returns the count.
size_t WriteTableFiles(const RunResult& result, const std::filesystem::path& dir);
// Makes DIR ready for WriteTableFiles before a run: creates it, or accepts
// it empty, or removes the table files an earlier run wrote there (named
// NN-SIGNATURE-OEMTABLEID.aml) and returns their names. Anything else in
// it is bad input (InputError naming the first such entry), so no file of
// another run or of the user is left beside the new ones or removed.
std::vector<std::string> PrepareTableDir(const std::filesystem::path& dir);
// Whether `name` is one WriteTableFiles gives.
bool IsTableFileName(const std::string& name);

// Text for people: CR LF as a line end, other control bytes as \xNN.
std::string Printable(const std::string& text);
std::string Microseconds(uint64_t picoseconds);  // "1234.567"

}  // namespace qv::emu
