// The parts of a scenario file the reader reads apart: the firmware's
// tables and the board. For the scenario reader's files only.
#pragma once

#include <Scenario/ScenarioTable.h>

#include <cstdint>
#include <string>

namespace qv::emu::reading {

// entry_tpl: a TPL's name or its number.
uint64_t EntryTpl(Table& top, const toml::node& node);

// The firmware's tables of the top level: system_table_revision,
// [protocols], [configuration_tables], [[fail]], [[variables]],
// [config_database] and [[after_entry]].
void ReadFirmwareTables(Table& top, FirmwareConfig& fw);

// [board] (docs/scenario.md).
void ReadBoard(const toml::table& t, const std::string& file, BoardConfig& board);

}  // namespace qv::emu::reading
