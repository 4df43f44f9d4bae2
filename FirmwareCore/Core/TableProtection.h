// The firmware tables a driver reads but must not write (docs/guard-pages.md
// says which and why): each lies in whole pages of its own
// (FirmwareTablePages), and with guards those pages are reported
// (FirmwareTable records, docs/firmware-report.md) and made read-only for
// the image, like the image's own protections. The firmware writes them
// before they are protected, and after only inside a service the image
// called (InstallConfigurationTable), with the pages opened around its own
// write (FirmwareTableOpen, then FirmwareTable again).
#pragma once

#include <stdint.h>

#include <Contract/ReportRecords.h>

namespace qv::firmware {

// Off after ResetFirmware.
void SetTableGuards(bool on);

// With guards: the pages of `size` bytes at `table` (page-aligned) become
// read-only. `key` (not 0) is the ACPI Table protocol's key of the table.
void ProtectTable(const void* table, uint64_t size, contract::report::FirmwareTableKind kind, uint64_t key = 0);

// With guards: the table's pages writable until the next ProtectTable of
// them, for the firmware's own write while the image waits in a service.
void OpenTable(const void* table, uint64_t size);

// Writes a table's bytes into its fresh pages in one copy, through the
// platform's publisher when it has one (the emulator's memory engine,
// Contract/MemoryRequest.h), else as a plain copy. A table is
// built elsewhere and published whole, so that its pages see no other
// store before they are protected.
using TablePublisher = void (*)(void* pages, const void* bytes, uint64_t length);
void SetTablePublisher(TablePublisher publisher);
void PublishTable(void* pages, const void* bytes, uint64_t length);

}  // namespace qv::firmware
