// The firmware's report as text, one line a record (docs/firmware-report.md):
// the form a person reads (`qemu --work-dir` keeps it as report.txt) and
// the firmware's host tests compare. Rendered by the host; the firmware
// sends only records.
#pragma once

#include <Firmware/ReportStream.h>

#include <string>
#include <vector>

namespace qv::emu {

std::string RenderRecord(const ReportRecord& record);
// Every record, a line each.
std::string RenderReport(const std::vector<ReportRecord>& records);

// The words of a record's fields that are not plain numbers.
std::string ServiceWord(uint32_t service);  // a catalogue name, or "-"
std::string GuidWord(const uint8_t (&guid)[16]);  // registry form, no braces
std::string AccessWord(uint32_t access);           // "r-x"
std::string DepexWord(const std::vector<uint8_t>& depex, bool present);  // inspect's text, or "none"
std::string NoteText(const contract::report::TplNote& note);
std::string NoteText(const contract::report::FreePoolNote& note);

}  // namespace qv::emu
