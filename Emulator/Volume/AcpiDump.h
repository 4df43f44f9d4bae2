// Installed ACPI tables as acpidump's text (the form acpixtract -a reads):
// per table a line "SSDT @ 0x0000000000000000", then lines of offset, 16
// hex bytes and their ASCII, then an empty line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::emu::volume {

struct InstalledTableBytes {
  uint64_t address = 0;        // where the table lives (guest address), 0 when not known
  std::vector<uint8_t> bytes;  // the whole table as installed
};

std::string AcpiDumpText(const std::vector<InstalledTableBytes>& tables);

}  // namespace qv::emu::volume
