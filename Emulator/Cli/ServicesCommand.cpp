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
  return "?";
}

}  // namespace

void WriteServiceCatalogue(std::ostream& out) {
  out << "# The firmware's services\n\n"
         "Written by `quorvalin-emu services` from the firmware's service catalogue\n"
         "(`Contract/ServiceCatalogue.h`), which the services, failure injection, scenarios, the\n"
         "sweep and the reports all read. A call of a service the firmware does not provide ends the run\n"
         "(exit status 3, naming the service and its caller). A scenario's `[[fail]]` may name a provided\n"
         "service that returns a status; the sweep fails each call with the statuses listed.\n\n"
         "| Service | Table | Provided | Returns a status | Fails with | Contract |\n"
         "|---|---|---|---|---|---|\n";
  for (const auto& s : contract::kServices) {
    std::string failures;
    for (uint64_t status : s.failures) {
      if (status != 0) {
        failures += (failures.empty() ? "" : ", ") + StatusName(status);
      }
    }
    out << "| `" << s.name << "` | " << TableName(s.table) << " | " << (s.provided ? "yes" : "no") << " | "
        << (s.returnsStatus ? "yes" : "no") << " | " << (failures.empty() ? "-" : failures) << " | " << s.section
        << " |\n";
  }
}

void AddServicesCommand(CLI::App& app, int& exitCode) {
  CLI::App* cmd = app.add_subcommand("services", "List the firmware's services as a Markdown table");
  cmd->callback([&exitCode] {
    WriteServiceCatalogue(std::cout);
    exitCode = 0;
  });
}

}  // namespace qv::emu
