// [board] of a scenario file: the board model's registers, CMOS, UARTs,
// Super I/O, PCI topology and costs (docs/scenario.md); the fixed-shape
// tables through their keys declared once (ScenarioSchema.h).
#include <Scenario/ScenarioSections.h>

#include <cctype>
#include <cstdio>
#include <map>

namespace qv::emu::reading {

namespace {

// At this bound the product with 1'000'000 in Uart is 10^13 picoseconds, well inside 64 bits.
constexpr uint64_t kMaxModemChangeMicroseconds = 10'000'000;  // 10 s of emulated time

std::optional<PciAddress> Location(Table& t, const std::string& key);
std::optional<uint8_t> PowerState(Table& t, const std::string& key);
template <class Config, size_t N>
void ReadKeys(Table& t, const schema::Key<Config> (&keys)[N], Config& config);

// Fills one UART from the sub-table `key`; without that table the config stays as the caller
// passed it. Here and in the other readers Fail must not return: the code after a failed check
// uses the pointer or optional that was just found empty.
void Uart(Table& board, const std::string& key, UartConfig& uart) {
  const toml::table* t = board.SubTable(key);
  if (t == nullptr) return;
  Table u(*t, board.Name(key), board.File());
  ReadKeys(u, schema::kUartKeys, uart);
  if (const toml::array* changes = u.Array("modem_changes")) {
    // Both levels start from what ReadKeys left in uart and carry over from change to change, so
    // an entry need name just the line that moves. With both true at first, { at_us = 5, cts =
    // false } and { at_us = 9, dsr = false } are stored as 5'000'000 ps with false/true and
    // 9'000'000 ps with false/false.
    bool cts = uart.clearToSend;
    bool dsr = uart.dataSetReady;
    for (size_t i = 0; i < changes->size(); ++i) {
      const std::string name = u.Name("modem_changes") + "[" + std::to_string(i) + "]";
      const toml::table* c = (*changes)[i].as_table();
      if (c == nullptr) u.Fail(name, "must be a table { at_us, cts, dsr }", &(*changes)[i]);
      Table m(*c, name, u.File());
      const auto at = m.Unsigned("at_us", kMaxModemChangeMicroseconds);
      if (!at) m.Fail(name, "needs at_us, the emulated time of the change", &(*changes)[i]);
      const uint64_t picoseconds = *at * 1'000'000;
      // Times must rise strictly, so two lines that move at one instant belong in one entry. The
      // first entry has nothing before it and may stand at 0.
      if (!uart.modemChanges.empty() && picoseconds <= uart.modemChanges.back().picoseconds) {
        m.Fail(m.Name("at_us"), std::to_string(*at) + " is not after the change before it", m.Get("at_us"));
      }
      if (auto v = m.Bool("cts")) cts = *v;
      if (auto v = m.Bool("dsr")) dsr = *v;
      m.CheckAllUsed();
      uart.modemChanges.push_back({picoseconds, cts, dsr});
    }
  }
  // Has to follow the last read of the table: a key counts as known once it has been read, so one
  // read after this would be refused.
  u.CheckAllUsed();
}

void SuperIoDevice(Table& board, const std::string& key, SuperIoDeviceConfig& device) {
  const toml::table* t = board.SubTable(key);
  if (t == nullptr) return;
  Table d(*t, board.Name(key), board.File());
  ReadKeys(d, schema::kSuperIoDeviceKeys, device);
  d.CheckAllUsed();
}

// The keys of a fixed-shape table, in the schema's order.
template <class Config, size_t N>
void ReadKeys(Table& t, const schema::Key<Config> (&keys)[N], Config& config) {
  // A key missing from the table is not set, so the default in config survives. Values of whatever
  // kind reach set as a number: a bool as 0 or 1, a location packed.
  for (const schema::Key<Config>& key : keys) {
    switch (key.kind) {
      case schema::KeyKind::kNumber:
        if (auto v = t.Unsigned(key.name, key.max)) key.set(config, *v);
        break;
      case schema::KeyKind::kNumberOrBool:
        if (const toml::node* n = t.Get(key.name)) {
          // value_exact does no conversion, so true is taken as a bool and 1 as a number, though
          // both end as 1. The number still has to keep to key.max.
          const auto b = n->value_exact<bool>();
          key.set(config, b ? (*b ? 1 : 0) : t.UnsignedValue(*n, t.Name(key.name), key.max));
        }
        break;
      case schema::KeyKind::kBool:
        if (auto v = t.Bool(key.name)) key.set(config, *v ? 1 : 0);
        break;
      case schema::KeyKind::kClockCost:
        // With a cost of 0 every wait for the clock spins until the
        // instruction budget runs out.
        if (auto v = t.Unsigned(key.name, key.max)) {
          if (*v == 0) {
            t.Fail(t.Name(key.name), "must be at least 1 (with 0 the emulated clock never moves)", t.Get(key.name));
          }
          key.set(config, *v);
        }
        break;
      case schema::KeyKind::kPowerState:
        if (auto v = PowerState(t, key.name)) key.set(config, *v);
        break;
      case schema::KeyKind::kLocation:
        if (auto v = Location(t, key.name)) key.set(config, schema::PackLocation(*v));
        break;
      case schema::KeyKind::kBarSpace:
        if (auto space = t.String(key.name)) {
          if (*space != "io" && *space != "memory") {
            t.Fail(t.Name(key.name), QuotedValue(*space) + " is not \"io\" or \"memory\"", t.Get(key.name));
          }
          key.set(config, *space == "memory" ? 1 : 0);
        }
        break;
      case schema::KeyKind::kTable: break;  // its owner reads it
    }
  }
}

// "BUS:DEVICE.FUNCTION" in decimal, as in "0:28.0".
std::optional<PciAddress> Location(Table& t, const std::string& key) {
  auto text = t.String(key);
  if (!text) return std::nullopt;
  unsigned bus = 0, device = 0, function = 0;
  char tail = 0;
  // The result must be exactly 3: "0:28" converts two fields, and in "0:28.0x" the trailing
  // character lands in tail and makes it four. The digit test refuses leading blanks and signs,
  // which %u would accept. The range tests come before the casts to uint8_t, which would otherwise
  // wrap bus 256 to 0.
  if (std::sscanf(text->c_str(), "%u:%u.%u%c", &bus, &device, &function, &tail) != 3 || bus > 0xFF || device > 31 ||
      function > 7 || !std::isdigit(static_cast<unsigned char>((*text)[0]))) {
    t.Fail(t.Name(key), QuotedValue(*text) + " is not BUS:DEVICE.FUNCTION (bus 0..255, device 0..31, function 0..7)",
           t.Get(key));
  }
  return PciAddress{static_cast<uint8_t>(bus), static_cast<uint8_t>(device), static_cast<uint8_t>(function)};
}

// PMCSR bits 1:0: 0..3, or "D0", "D1", "D2", "D3hot".
std::optional<uint8_t> PowerState(Table& t, const std::string& key) {
  const toml::node* node = t.Get(key);
  if (node == nullptr) return std::nullopt;
  if (auto s = node->value_exact<std::string>()) {
    static const char* const kNames[] = {"D0", "D1", "D2", "D3hot"};
    // The position in kNames is the value returned, so "D3hot" gives 3. The match is exact: "d0"
    // is refused.
    for (uint8_t state = 0; state < 4; ++state) {
      if (*s == kNames[state]) return state;
    }
    t.Fail(t.Name(key), QuotedValue(*s) + " is not D0, D1, D2 or D3hot", node);
  }
  return static_cast<uint8_t>(t.UnsignedValue(*node, t.Name(key), 3));
}

PciBridgeConfig PciBridge(Table& pci, const toml::node& node, size_t index) {
  const std::string key = pci.Name("bridges[" + std::to_string(index) + "]");
  const toml::table* t = node.as_table();
  if (t == nullptr) pci.Fail(key, "must be a table", &node);
  Table b(*t, key, pci.File());
  // Starts from the defaults of PciBridgeConfig; index serves just to name the entry in messages.
  PciBridgeConfig bridge;
  ReadKeys(b, schema::kBridgeKeys, bridge);
  b.CheckAllUsed();
  return bridge;
}

PciSerialConfig PciSerialUart(Table& pci, const toml::table& t) {
  Table s(t, pci.Name("serial"), pci.File());
  PciSerialConfig serial;
  ReadKeys(s, schema::kSerialKeys, serial);
  // The nested table is read through s, which marks "uart" as used before the check below.
  Uart(s, "uart", serial.uart);
  s.CheckAllUsed();
  return serial;
}

void Pci(Table& board, const toml::table& t, PciTopologyConfig& pci) {
  Table p(t, board.Name("pci"), board.File());
  if (const toml::array* bridges = p.Array("bridges")) {
    for (size_t i = 0; i < bridges->size(); ++i) {
      // Bridges are appended in file order, after whatever pci.bridges already holds.
      pci.bridges.push_back(PciBridge(p, *bridges->get(i), i));
    }
  }
  if (const toml::table* serial = p.SubTable("serial")) {
    // An empty serial table still sets pci.serial, with default values; leaving the table out
    // keeps what the caller had.
    pci.serial = PciSerialUart(p, *serial);
  }
  p.CheckAllUsed();
}

}  // namespace

// Changes the board the caller passes in rather than building a new one, so a key the file leaves
// out keeps its earlier value.
void ReadBoard(const toml::table& t, const std::string& file, BoardConfig& board) {
  Table b(t, "board", file);
  if (auto v = b.Unsigned("register_fc", 0xFF)) board.hostBridgeRegisterFC = static_cast<uint8_t>(*v);
  if (const toml::node* n = b.Get("register_window_bar")) {
    // Exactly "hidden" empties the optional, which differs from a BAR of 0. Other values go on to
    // UnsignedValue, whose 32-bit bound keeps the cast from losing bits.
    if (auto s = n->value_exact<std::string>(); s && *s == "hidden") {
      board.registerWindowBar.reset();
    } else {
      board.registerWindowBar = static_cast<uint32_t>(b.UnsignedValue(*n, "board.register_window_bar", UINT32_MAX));
    }
  }
  // Three outcomes: true sets both masks to their On constants, false clears both, and a missing
  // key leaves both alone.
  if (auto on = b.Bool("lpc_decode")) {
    board.lpcDecodeRanges = *on ? BoardConfig::kLpcDecodeRangesOn : 0;
    board.lpcDecodeEnables = *on ? BoardConfig::kLpcDecodeEnablesOn : 0;
  }
  // The print level is CMOS bytes 0x7A..0x7D: set by cmos_print_level or
  // by board.cmos, not both.
  constexpr uint64_t kPrintLevelFirst = 0x7A;
  constexpr uint64_t kPrintLevelLast = 0x7D;
  // The node is kept as well as the value, because the loop over board.cmos needs to know that the
  // key was given and on which line.
  const toml::node* printLevel = b.Get("cmos_print_level");
  if (auto v = b.Unsigned("cmos_print_level", UINT32_MAX)) {
    board::SetCmosPrintLevel(board.cmos, static_cast<uint32_t>(*v));
  }
  if (const toml::table* cmos = b.SubTable("cmos")) {
    Table c(*cmos, "board.cmos", b.File());
    // Keyed by the parsed index, not the text, so that two spellings of one number are caught;
    // TOML itself takes them as different keys. The text and node of the first one are kept for
    // the message.
    std::map<uint64_t, std::pair<std::string, const toml::node*>> seen;
    for (const auto& [key, node] : *cmos) {
      std::string k(key.str());
      auto index = Table::ParseUnsigned(k);
      if (!index || *index > 0x7F)
        c.Fail(c.Name(k.substr(0, kMaxQuotedCharacters)), "a CMOS index must be 0..0x7F", &node);
      auto [it, fresh] = seen.emplace(*index, std::make_pair(k, &node));
      if (!fresh) {
        c.Fail(c.Name(k), "the same CMOS byte as " + c.Name(it->second.first) + AtLine(it->second.second), &node);
      }
      if (printLevel != nullptr && *index >= kPrintLevelFirst && *index <= kPrintLevelLast) {
        c.Fail(c.Name(k),
               "conflicts with board.cmos_print_level" + AtLine(printLevel) + " (both set CMOS bytes 0x7A..0x7D)",
               &node);
      }
      // Reading through c, not from node, marks the key as used and bounds the value to a byte.
      // The key is known to exist, so the optional holds a value, and the check above keeps the
      // index within 0x7F.
      board.cmos[*index] = static_cast<uint8_t>(*c.Unsigned(k, 0xFF));
    }
    c.CheckAllUsed();
  }
  if (const toml::table* uart = b.SubTable("uart")) {
    Table u(*uart, "board.uart", b.File());
    Uart(u, "3F8", board.uarts[kUartComA]);
    Uart(u, "2F8", board.uarts[kUartComB]);
    u.CheckAllUsed();
  }
  if (const toml::table* superIo = b.SubTable("super_io")) {
    Table s(*superIo, "board.super_io", b.File());
    // The device numbers run against the order of the UARTs: device3 belongs to kUartComA, the one
    // read from "3F8" above, and device2 to kUartComB.
    SuperIoDevice(s, "device3", board.superIoUarts[kUartComA]);
    SuperIoDevice(s, "device2", board.superIoUarts[kUartComB]);
    s.CheckAllUsed();
  }
  if (const toml::table* pci = b.SubTable("pci")) {
    Pci(b, *pci, board.pci);
  }
  if (const toml::table* cost = b.SubTable("cost")) {
    Table c(*cost, "board.cost", b.File());
    ReadKeys(c, schema::kCostKeys, board.cost);
    c.CheckAllUsed();
  }
  b.CheckAllUsed();
}

}  // namespace qv::emu::reading
