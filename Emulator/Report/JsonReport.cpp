/*
 * Builds the JSON report of a run and turns JSON into text. JsonReport walks the result and fills
 * one object key by key, with helpers for the PCI functions, the memory fault and the after-entry
 * calls. A value that does not apply is mostly written as null so readers find the same keys, but
 * the board and clock keys are left out when QEMU observed the run, and the dispatch key when no
 * drivers were recorded. JsonDocument then makes the text, replacing bytes that are not UTF-8
 * instead of raising an error.
 */
#include <Report/Report.h>

#include <Firmware/AfterEntryCalls.h>
#include <Firmware/Status.h>

#include <map>

namespace qv::emu {

namespace {

// A microsecond is 1,000,000 picoseconds, so 2,500,000 becomes 2.5.
double Us(uint64_t picoseconds) { return static_cast<double>(picoseconds) / 1e6; }

// Bytes beyond ASCII are kept as code points so the JSON stays valid.
std::string JsonText(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      // Two-byte UTF-8 for code points 0x80..0xFF: byte 0xE9 gives 0xC3 (from its top two bits)
      // and 0xA9 (from its low six).
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

}  // namespace

std::string JsonDocument(const nlohmann::json& json, int indent) {
  // With the default handler, dump throws on invalid UTF-8. The third argument, false, leaves
  // non-ASCII characters as they are instead of escaping them.
  return json.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

nlohmann::json PciFunctionJson(const PciAddress& location, const PciFunctionRegisters& registers) {
  return {
      {"location", PciLocationText(location)}, {"command", registers.command}, {"power_state", registers.powerState}};
}

// The PCI topology as the run left it; null without one.
nlohmann::json PciJson(const RunResult& r) {
  using nlohmann::json;
  // A UART without bridges, or bridges without a UART, still gives an object; its missing part is
  // an empty array or null.
  if (r.pciBridges.empty() && !r.pciUart) {
    return nullptr;
  }
  json bridges = json::array();
  for (const auto& b : r.pciBridges) {
    json bridge = PciFunctionJson(b.location, b.registers);
    bridge["secondary_bus"] = b.registers.secondaryBus;
    bridge["subordinate_bus"] = b.registers.subordinateBus;
    bridges.push_back(bridge);
  }
  json uart = nullptr;
  if (r.pciUart) {
    uart = PciFunctionJson(r.pciUart->location, r.pciUart->registers);
    uart["bar_space"] = r.pciUart->ioBar ? "io" : "memory";
    uart["bar"] = r.pciUart->registers.barAddress;
  }
  return {{"bridges", bridges}, {"uart", uart}};
}

nlohmann::json MemoryFaultJson(const MemoryFault& f) {
  using nlohmann::json;
  // Stays null when the fault was not tied to a buffer; the offset is reported inside the buffer
  // object because it means nothing without one.
  json buffer = nullptr;
  if (f.buffer) {
    buffer = {{"address", f.buffer->address},
              {"size", f.buffer->size},
              {"service", f.buffer->owner},
              {"caller", f.buffer->caller},
              {"offset", f.bufferOffset}};
  }
  json frames = json::array();  // innermost first, as addr2line -i gives them
  for (const CodeFrame& frame : f.frames) {
    // A line number has a meaning only with a file name, so an empty file makes both null.
    frames.push_back({{"function", frame.function},
                      {"file", frame.file.empty() ? json(nullptr) : json(frame.file)},
                      {"line", frame.file.empty() ? json(nullptr) : json(frame.line)}});
  }
  return {{"kind", f.kind},
          {"access", f.access},
          {"width", f.width},
          {"address", f.address},
          {"rip", f.rip},
          {"service", f.service.empty() ? json(nullptr) : json(f.service)},
          {"image_offset", f.imageOffset ? json(*f.imageOffset) : json(nullptr)},
          {"function", f.function.empty() ? json(nullptr) : json(f.function)},
          {"file", f.file.empty() ? json(nullptr) : json(f.file)},
          {"line", f.file.empty() ? json(nullptr) : json(f.line)},
          {"frames", frames},
          {"buffer", buffer},
          {"firmware_table", f.table.empty() ? json(nullptr) : json(f.table)}};
}

// Each after-entry call as the scenario gave it, and what came of it:
// "outcome" is null for a call the run never reached.
nlohmann::json AfterEntryJson(const RunResult& r) {
  using nlohmann::json;
  json calls = json::array();
  for (size_t i = 0; i < r.afterEntryCalls.size(); ++i) {
    const AfterEntryCall& c = r.afterEntryCalls[i];
    json arguments = json::array();
    for (const CallArgument& a : c.arguments) arguments.push_back(ArgumentText(a));
    json outcome = nullptr;
    // Calls and outcomes are matched by index: with three calls and one outcome, the second and
    // third keep a null outcome.
    if (i < r.afterEntry.size()) {
      const AfterEntryOutcome& o = r.afterEntry[i];
      // The call's own status is given only when it was made; otherwise both of its status keys
      // are null and the lookup status tells what happened.
      outcome = {{"lookup_status", o.lookupStatus},
                 {"lookup_status_name", StatusName(o.lookupStatus)},
                 {"made", o.made},
                 {"status", o.made ? json(o.status) : json(nullptr)},
                 {"status_name", o.made ? json(StatusName(o.status)) : json(nullptr)},
                 {"out", o.outCells}};
    }
    calls.push_back({{"index", i},
                     {"protocol", ProtocolOf(c).name},
                     {"member", MemberOf(c).name},
                     {"lookup", LookupService(c.lookup)},
                     {"arguments", arguments},
                     {"outcome", outcome}});
  }
  return calls;
}

}  // namespace

nlohmann::json JsonReport(const RunResult& r, Observer observer) {
  // Gates the keys that need the emulator's board or clock; for QEMU they are left out, so no
  // reader takes an unobserved value for a measured one.
  const bool board = observer == Observer::kEmulator;
  using nlohmann::json;
  json j;
  j["stop"] = StopName(r.stop);
  j["stop_message"] = r.stopMessage;
  j["exit_code"] = r.ExitCode();
  j["status"] = r.status ? json(*r.status) : json(nullptr);
  j["status_name"] = r.status ? json(StatusName(*r.status)) : json(nullptr);
  if (r.stop == StopKind::NotStarted) {  // never loaded: no addresses to give
    // The same keys as for a loaded image, so a reader can index them without testing the stop
    // first.
    j["image"] = {{"path", r.image.path}, {"base", nullptr}, {"preferred_base", nullptr}, {"size", nullptr},
                  {"entry", nullptr},     {"relocations", nullptr}, {"warning", nullptr}};
  } else {
    j["image"] = {{"path", r.image.path},
                  {"base", r.image.base},
                  {"preferred_base", r.image.preferredBase},
                  {"size", r.image.size},
                  {"entry", r.image.entry},
                  {"relocations", r.image.relocations},
                  {"warning", r.image.warning.empty() ? json(nullptr) : json(r.image.warning)}};
  }
  j["scenario"] = r.scenarioPath;
  json uart = json::object();
  json busy = json::object();
  // The busy times are collected beside the text here but are written out only for the emulator,
  // further down.
  for (unsigned i = 0; i < 2; ++i) {
    uart[kUartNames[i]] = JsonText(r.uartText[i]);
    busy[kUartNames[i]] = Us(r.UartBusyDuringRun(i));
  }
  if (r.pciUart) {
    uart[kPciUartName] = JsonText(r.pciUart->text);
    busy[kPciUartName] = Us(r.PciUartBusyDuringRun());
  }
  j["uart"] = uart;
  if (board) {
    j["uart_busy_us"] = busy;
    j["pci"] = PciJson(r);
  }
  // An explicit array, since a default-constructed json is null and a run without tables should
  // still give [].
  json tables = json::array();
  for (size_t i = 0; i < r.tables.size(); ++i) {
    const auto& t = r.tables[i];
    tables.push_back({{"index", i},
                      {"signature", t.Signature()},
                      {"oem_id", t.OemId()},
                      {"oem_table_id", t.OemTableId()},
                      {"length", t.Length()},
                      {"checksum", t.Checksum()},
                      {"checksum_ok", t.checksumOk},
                      {"key", t.key}});
  }
  j["tables"] = tables;
  json protocols = json::array();
  for (const auto& p : r.imageHandleProtocols) {
    protocols.push_back(p.guid.ToString());
  }
  j["image_handle_protocols"] = protocols;
  j["debug_mask"] = nullptr;
  if (r.debugMask) {
    j["debug_mask"] = {{"status", r.debugMask->status},
                       {"status_name", StatusName(r.debugMask->status)},
                       {"level", r.debugMask->level}};
  }
  j["after_entry"] = AfterEntryJson(r);
  j["assertions"] = r.AssertionReports();
  // The number of hits in the list below; if the firmware took more breakpoints than it recorded,
  // the total is in a firmware note.
  j["breakpoints"] = r.breakpoints.size();
  json breakpoints = json::array();
  for (const auto& b : r.breakpoints) {
    json hit = {{"address", b.address}};
    // Without frames the three keys are absent, not null, so readers must test for them. The first
    // frame alone stands for the hit.
    if (!b.frames.empty()) {
      hit["function"] = b.frames.front().function;
      hit["file"] = b.frames.front().file.empty() ? json(nullptr) : json(b.frames.front().file);
      hit["line"] = b.frames.front().file.empty() ? json(nullptr) : json(b.frames.front().line);
    }
    if (board) {
      hit["time_us"] = Us(b.picoseconds);
    }
    breakpoints.push_back(hit);
  }
  j["breakpoint_hits"] = breakpoints;
  json signals = json::array();
  for (const auto& s : r.signals) {
    signals.push_back({{"port", s.port}, {"width", s.width}, {"value", s.value}, {"time_us", Us(s.picoseconds)}});
  }
  if (board) {
    j["signals"] = signals;
  }
  j["pool_leaks"] = r.poolLeaks.size();
  json leaks = json::array();
  for (const auto& b : r.poolLeaks) {
    leaks.push_back({{"address", b.address}, {"size", b.size}, {"owner", b.owner}, {"caller", b.caller}});
  }
  j["pool_leak_buffers"] = leaks;
  json notes = json::array();
  for (const auto& n : r.notes) {
    notes.push_back({{"text", n.text}, {"caller", n.caller}});
  }
  j["firmware_notes"] = notes;
  // A run without driver records has no dispatch key at all, unlike the tables or notes, which are
  // written even when empty.
  if (!r.dispatch.empty()) {
    json drivers = json::array();
    for (const auto& d : r.dispatch) {
      json waiting = json::array();
      for (const auto& g : d.waitingFor) waiting.push_back(g.ToString());
      // Whether the driver started picks the side that is filled: pass and base if it did, the
      // reason it was not dispatched if it did not. The status is tested by itself, so a started
      // driver without one gets null.
      drivers.push_back({{"index", d.index},
                         {"name", d.uiName},
                         {"guid", d.name.ToString()},
                         {"depex", d.depex},
                         {"started", d.started},
                         {"pass", d.started ? json(d.pass) : json(nullptr)},
                         {"base", d.started ? json(d.base) : json(nullptr)},
                         {"status", d.status ? json(*d.status) : json(nullptr)},
                         {"status_name", d.status ? json(StatusName(*d.status)) : json(nullptr)},
                         {"not_dispatched", d.started ? json(nullptr) : json(d.notDispatched)},
                         {"detail", d.detail.empty() ? json(nullptr) : json(d.detail)},
                         {"waiting_for", waiting}});
    }
    j["dispatch"] = {{"passes", r.dispatchPasses}, {"drivers", drivers}};
  }
  std::map<std::string, uint64_t> counts;
  for (const auto& c : r.calls) {
    // A service seen for the first time starts from zero: calls to A, B, A give A 2 and B 1. The
    // map keeps the names sorted.
    ++counts[c.service];
  }
  j["service_calls"] = counts;
  json unfired = json::array();
  for (const auto& f : r.unfiredFailures) {
    unfired.push_back(
        {{"service", f.service}, {"call", f.call}, {"status", f.status}, {"status_name", StatusName(f.status)}});
  }
  j["unfired_failures"] = unfired;
  json fired = json::array();
  // Worked out from the call log for each report, unlike the unfired ones, which the result stores
  // as a list.
  for (const auto& f : FiredFailures(r.calls)) {
    fired.push_back({{"service", f.service},
                     {"call", f.call},
                     {"status", f.status},
                     {"status_name", StatusName(f.status)},
                     {"caller", f.caller}});
  }
  j["fired_failures"] = fired;
  j["trace_dropped"] = r.traceDropped;
  j["entry_tpl"] = r.entryTpl;
  j["exit_tpl"] = r.exitTpl;
  // Closed again before the pool figures, which come from the firmware's report and so are written
  // for QEMU too.
  if (board) {
    j["io_accesses"] = r.ioAccesses;
    j["mmio_accesses"] = r.mmioAccesses;
    j["emulated_us"] = Us(r.emulatedPicoseconds);
    j["guest_instructions"] = r.guestInstructions;
    j["max_stack_bytes"] = r.maxStackBytes;
  }
  j["pool_peak_bytes"] = r.pool.peakBytes;
  j["pool_peak_buffers"] = r.pool.peakBuffers;
  j["pool_allocations"] = r.pool.allocations;
  j["guards"] = r.guards;
  j["memory_fault"] = r.memoryFault ? MemoryFaultJson(*r.memoryFault) : json(nullptr);
  j["protected_sections"] = r.protectedSections;
  j["unprotected_sections"] = r.unprotectedSections;
  j["read_only_tables"] = r.readOnlyTables;
  return j;
}

}  // namespace qv::emu
