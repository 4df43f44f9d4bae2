// Writes a scenario as a TOML file that LoadScenario reads back to the same
// scenario (docs/scenario.md): what a fuzzer found, to be replayed by `run`.
// Volumes are binary, so each goes into a file of its own beside it.
#pragma once

#include <Scenario/Scenario.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qv::emu {

// The TOML text; `volumePath(index, volume)` gives the path the text names
// for each volume (relative paths resolve against the scenario's folder).
// Only what a scenario file can say is written: board IDs and the LPC
// decode values other than "on" have no key, and a dispatch plan is not kept.
std::string ScenarioToml(const Scenario& scenario,
                         const std::function<std::string(size_t, const VolumeConfig&)>& volumePath);

// DIR/NAME.toml, with each volume as DIR/NAME-volume-N.fv; returns the
// TOML file's path. Throws InputError when a file cannot be written.
std::filesystem::path WriteScenarioFiles(const Scenario& scenario, const std::filesystem::path& dir,
                                         const std::string& name);

}  // namespace qv::emu
