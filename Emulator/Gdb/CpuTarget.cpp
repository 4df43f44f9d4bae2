/*
 * Guest memory access for the debugger and the text of its monitor commands. Both memory calls ask
 * the processor whether the range is RAM before touching it, then turn a GuestMemoryError into
 * false, so the stub can answer a bad address with an error reply instead of ending the run.
 * Monitor takes a fresh snapshot on each call and hands it to the report writers.
 */
#include <Gdb/CpuTarget.h>

#include <Report/Report.h>
#include <Report/SummarySections.h>

#include <sstream>

namespace qv::emu::gdb {

bool CpuTarget::ReadMemory(uint64_t address, std::span<uint8_t> out) {
  if (!cpu_.IsRam(address, out.size())) return false;
  try {
    cpu_.Read(address, out);
    return true;
  } catch (const GuestMemoryError&) {
    return false;
  }
}

bool CpuTarget::WriteMemory(uint64_t address, std::span<const uint8_t> in) {
  if (!cpu_.IsRam(address, in.size())) return false;
  try {
    cpu_.Write(address, in);
    return true;
  } catch (const GuestMemoryError&) {
    return false;
  }
}

std::string CpuTarget::Monitor(std::string_view command) { return MonitorText(command, snapshot_()); }

std::string MonitorText(std::string_view command, const RunResult& run) {
  std::ostringstream out;
  if (command == "help") {
    out << "monitor uart     text each UART has sent so far\n"
           "monitor ports    the last port and memory-mapped accesses\n"
           "monitor tables   ACPI tables installed so far\n"
           "monitor pool     pool buffers allocated and not freed\n";
  } else if (command == "uart") {
    for (unsigned i = 0; i < 2; ++i) {
      WriteUartText(kUartNames[i], run.uartText[i], out);
    }
  } else if (command == "ports") {
    // The run is const, so the trimming is done on a copy. Erasing from the front leaves the
    // newest kDebugRecentAccesses entries, oldest first.
    RunResult recent = run;
    if (recent.trace.size() > kDebugRecentAccesses) {
      recent.trace.erase(recent.trace.begin(), recent.trace.end() - kDebugRecentAccesses);
    }
    WriteTrace(recent, out);
  } else if (command == "tables") {
    WriteAcpiTables(run, out);
  } else if (command == "pool") {
    WritePoolLeaks(run, out);
  }
  return out.str();
}

}  // namespace qv::emu::gdb
