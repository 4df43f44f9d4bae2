// services: the firmware's service catalogue as a Markdown table, which is
// also docs/services.md (a test keeps the two equal).
#include <Cli/Commands.h>

#include <Contract/ServiceCatalogue.h>
#include <Firmware/Status.h>

#include <iostream>
#include <string>

namespace qv::emu {

namespace {

const char* TableName(contract::ServiceTable table) {
  switch (table) {
    case contract::ServiceTable::kBoot: return "boot services";
    case contract::ServiceTable::kRuntime: return "runtime services";
    case contract::ServiceTable::kFirmwareVolume2: return "Firmware Volume 2";
    case contract::ServiceTable::kAcpiTable: return "ACPI Table";
    case contract::ServiceTable::kConfigDatabase: return "Config Database";
  }
  // Reached only by a value that matches no case. The switch has no default, so a compiler that
  // checks enum switches can point out a new table that lacks a name here.
  return "?";
}

}  // namespace

void WriteServiceCatalogue(std::ostream& out) {
  // This text is part of what the test compares, so a change of wording here also needs
  // docs/services.md written anew.
  out << "# The firmware's services\n\n"
         "Written by `quorvalin-emu services` from the firmware's service catalogue\n"
         "(`Contract/ServiceCatalogue.h`), which the services, failure injection, scenarios, the\n"
         "sweep and the reports all read. A call of a service the firmware does not provide ends the run\n"
         "(exit status 3, naming the service and its caller). A scenario's `[[fail]]` may name a provided\n"
         "service that returns a status, with any error or warning its contract lists (\"A scenario may\n"
         "inject\"); the sweep fails each call with the statuses a conforming caller can meet (\"The sweep\n"
         "fails it with\").\n\n"
         "| Service | Table | Provided | Returns a status | The sweep fails it with | A scenario may inject | Contract |\n"
         "|---|---|---|---|---|---|---|\n";
  // A generic lambda, so it takes both status lists whatever their types.
  auto names = [](const auto& statuses) {
    std::string text;
    for (uint64_t status : statuses) {
      // 0 is success, not a failure to list: {0, A, B} gives "A, B", while {0} or an empty list
      // gives "-".
      if (status != 0) {
        text += (text.empty() ? "" : ", ") + StatusName(status);
      }
    }
    return text.empty() ? std::string("-") : text;
  };
  // Rows follow the order of kServices, so reordering the catalogue changes the document too.
  for (const auto& s : contract::kServices) {
    // Each row must keep the seven cells of the heading. The injection cell lists what the
    // contract returns, but only for a service that IsFailable accepts; the others get "-".
    out << "| `" << s.name << "` | " << TableName(s.table) << " | " << (s.provided ? "yes" : "no") << " | "
        << (s.returnsStatus ? "yes" : "no") << " | " << names(s.failures) << " | "
        << (contract::IsFailable(s) ? names(s.returns) : std::string("-")) << " | " << s.section << " |\n";
  }
}

void AddServicesCommand(CLI::App& app, int& exitCode) {
  CLI::App* cmd = app.add_subcommand("services", "List the firmware's services as a Markdown table");
  // There are no options to keep alive, so only `exitCode` is captured.
  cmd->callback([&exitCode] {
    WriteServiceCatalogue(std::cout);
    exitCode = 0;
  });
}

}  // namespace qv::emu
