// What Linux made of the firmware's tables, as the initramfs's init
// (Emulator/Qemu/Linux/init) prints it on COM1 between "qv-os begin" and
// "qv-os end", and how that compares with what the driver installed.
#pragma once

#include <Firmware/Records.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::emu::qemu {

// A table as Linux listed it while booting ("ACPI: SSDT 0x... 000142 (v02 QVLN   B14REAR2 ...").
struct OsListedTable {
  std::string signature;
  uint64_t address = 0;
  uint32_t length = 0;
  std::string oemId;       // trimmed; empty for tables without the header (FACS)
  std::string oemTableId;  // trimmed
};

struct OsTableFile {
  std::string name;  // under /sys/firmware/acpi/tables: "SSDT1", "dynamic/SSDT2"
  std::vector<uint8_t> bytes;
};

struct OsPort {
  std::string name;  // "usb1-port1"
  unsigned hubSpeed = 0;  // Mb/s of the root hub the port is on
  std::string location;   // sysfs "location", as printed ("0x80000101")
  std::string acpiPath;   // the port's ACPI node, "" without one
  std::string connectType;  // "hotplug", "hardwired", "not used" or "unknown"
};

struct OsReport {
  bool ended = false;  // the end line came
  std::string kernel;  // uname -r
  std::vector<std::string> log;              // the kernel's log, one line each
  std::vector<OsListedTable> listed;         // from the log, in its order
  std::vector<std::string> acpiMessages;     // every ACPI error and warning in the log
  std::vector<OsTableFile> tables;
  std::vector<OsPort> ports;
};

// The report in the console text; nullopt when it never began. Throws
// InputError naming the line for a malformed one.
std::optional<OsReport> ParseOsReport(std::string_view console);

// An installed table beside the OS's copy of it: the sysfs file of the
// same signature and OEM table id, compared byte for byte.
struct TableVerdict {
  std::string signature;
  std::string oemTableId;
  std::string osFile;  // "" when Linux has no such table
  bool listed = false;  // Linux's boot lines name it
  bool equal = false;
  std::optional<size_t> firstDifference;  // when both exist and differ
  size_t osLength = 0;
};

std::vector<TableVerdict> CompareWithOs(const std::vector<InstalledTable>& installed, const OsReport& os);

// The console text before Linux's first line (the driver's text and
// anything else before the hand-off).
std::string_view BeforeLinux(std::string_view console);

// The summary's section: the tables Linux listed, the installed ones beside
// its copies, its ACPI errors and warnings, the root-hub ports.
void WriteOsSummary(const OsReport& os, const std::vector<TableVerdict>& verdicts, std::ostream& out);

nlohmann::json OsJson(const OsReport& os, const std::vector<TableVerdict>& verdicts);

}  // namespace qv::emu::qemu
