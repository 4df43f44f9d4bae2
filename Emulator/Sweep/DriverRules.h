// The driver's documented behaviour as rules over firmware calls: given the
// facts of a scenario and the calls made to fail, the calls the shipped
// image makes, in order, what its entry returns, what it prints and what it
// leaves behind. The rules never look at a run; the sweep compares each run
// with them.
#pragma once

#include <Scenario/Scenario.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::emu::sweep {

// A raw section of the board table file: its size and the table's Length
// field (meaningful only when the section holds the header through Checksum).
struct SectionFacts {
  uint64_t size = 0;
  uint32_t length = 0;
};

// What the rules need of a scenario, read from the scenario alone.
struct BoardFacts {
  bool acpiTableProtocol = true;
  bool configDatabaseProtocol = true;
  // Per volume in handle order: the raw sections of the board-14 table file,
  // or nothing when the volume does not hold the file.
  std::vector<std::optional<std::vector<SectionFacts>>> volumes;
  std::optional<uint32_t> hobLevel;  // the first print-level GUID HOB's level
  uint32_t cmosLevel = 0;            // CMOS bytes 0x7A..0x7D
  uint64_t entryTpl = 4;
  std::vector<AfterEntryCall> afterEntry;  // the scenario's calls once the entry has returned
};

BoardFacts FactsOf(const Scenario& scenario);

// The `call`-th (1-based) call of `service` returns `status` and does
// nothing else.
struct Injection {
  std::string service;
  uint64_t call = 1;
  uint64_t status = 0;
};

// One piece of the serial text, as both UARTs carry it.
struct SerialPiece {
  enum class Kind { Message, StatusLine, Report };
  Kind kind = Kind::Message;
  std::string text;            // the message, the %r text of the status, or the assertion's description
  bool beforeConsole = false;  // written before the serial console was initialised
};

// An after-entry call as the rules see it: the lookup's status, whether the
// member is called, and what it returns and leaves in the out-cells (in
// argument order); nothing where the arguments leave it open (a pointer
// the caller made up, a level set from an address).
struct PredictedCall {
  uint64_t lookupStatus = 0;
  bool made = false;
  std::optional<uint64_t> status;
  std::optional<std::vector<uint64_t>> outCells;
};

struct Prediction {
  std::vector<std::string> calls;  // service names, in call order
  uint64_t status = 0;             // the entry's result
  bool debugMaskInstalled = false;
  unsigned tables = 0;
  unsigned assertions = 0;               // reports, each with its signal and breakpoint
  std::vector<SerialPiece> serial;       // what the print level lets through, in order
  std::vector<std::string> keptBuffers;  // per failing FreePool: the service that allocated its buffer
  bool teardown = false;
  std::optional<uint64_t> debugMaskLevel;  // what GetDebugMask stores after the entry, while the protocol is there
  std::vector<PredictedCall> afterEntry;
};

Prediction Predict(const BoardFacts& facts, const std::vector<Injection>& injections);

// The text the driver's %r conversion gives a status ("Not Found").
std::string StatusText(uint64_t status);

}  // namespace qv::emu::sweep
