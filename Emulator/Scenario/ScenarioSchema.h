// The keys of the scenario's fixed-shape board tables, declared once: each
// key's name, how its text reads and is written, and the field it sets. The
// reader (ScenarioParser), the writer (ScenarioWriter) and the check of
// docs/scenario.md's key tables all take them from here, in this order.
#pragma once

#include <Emulator/Board/Board.h>

#include <cstdint>
#include <limits>

namespace qv::emu::schema {

enum class KeyKind {
  kNumber,        // an integer 0..max (or a string "0x..." for values above 2^63)
  kNumberOrBool,  // the same, or true (1) / false (0)
  kBool,          // true or false
  kPowerState,    // 0..3 or "D0", "D1", "D2", "D3hot"; written as the number
  kLocation,      // "BUS:DEVICE.FUNCTION" in decimal; the value is bus << 8 | device << 3 | function
  kBarSpace,      // "io" (0) or "memory" (1)
  kClockCost,     // an integer 1..max: with 0 the emulated clock would stand still
  kTable,         // a table of its own, read and written by its owner (no field here)
};

template <class Config>
struct Key {
  const char* name;
  KeyKind kind;
  uint64_t max;  // kNumber, kNumberOrBool
  uint64_t (*get)(const Config&);
  void (*set)(Config&, uint64_t);
};

namespace detail {
template <auto Member>
struct FieldOf;
template <class C, class T, T C::*Member>
struct FieldOf<Member> {
  using Config = C;
  using Type = T;
  static uint64_t Get(const C& config) { return static_cast<uint64_t>(config.*Member); }
  static void Set(C& config, uint64_t value) { config.*Member = static_cast<T>(value); }
};
}  // namespace detail

// A key whose field holds its value as it is (`max` defaults to the field's range).
template <auto Member>
constexpr Key<typename detail::FieldOf<Member>::Config> Field(
    const char* name, KeyKind kind = KeyKind::kNumber,
    uint64_t max = std::numeric_limits<typename detail::FieldOf<Member>::Type>::max()) {
  using F = detail::FieldOf<Member>;
  return {name, kind, max, &F::Get, &F::Set};
}

template <class Config>
constexpr Key<Config> Table(const char* name) {
  return {name, KeyKind::kTable, 0, nullptr, nullptr};
}

// kLocation's value.
constexpr uint64_t PackLocation(const PciAddress& a) {
  return static_cast<uint64_t>(a.bus) << 8 | static_cast<uint64_t>(a.device) << 3 | a.function;
}
constexpr PciAddress UnpackLocation(uint64_t v) {
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>((v >> 3) & 0x1F), static_cast<uint8_t>(v & 7)};
}

// The PCI location field.
template <class Config>
constexpr Key<Config> Location() {
  return {"location", KeyKind::kLocation, 0, [](const Config& c) { return PackLocation(c.location); },
          [](Config& c, uint64_t v) { c.location = UnpackLocation(v); }};
}

// At most 1 ms an event, so a whole run's clock (a picosecond count) cannot
// wrap around and give a meaningless boot time.
inline constexpr uint64_t kMaxCostPs = 1'000'000'000;

// [board.cost].
inline constexpr Key<CostModel> kCostKeys[] = {
    Field<&CostModel::picosecondsPerInstruction>("instruction_ps", KeyKind::kClockCost, kMaxCostPs),
    Field<&CostModel::picosecondsPerPortAccess>("port_access_ps", KeyKind::kClockCost, kMaxCostPs),
    Field<&CostModel::picosecondsPerMmioAccess>("mmio_access_ps", KeyKind::kClockCost, kMaxCostPs),
    Field<&CostModel::eventDrivenWaits>("event_driven_waits", KeyKind::kBool),
};

// [board.uart.3F8], [board.uart.2F8] and [board.pci.serial.uart].
inline constexpr Key<UartConfig> kUartKeys[] = {
    Field<&UartConfig::lineControl>("lcr"),
    Field<&UartConfig::divisor>("divisor"),
    Field<&UartConfig::fifoEnabled>("fifo", KeyKind::kBool),
    Field<&UartConfig::clearToSend>("cts", KeyKind::kBool),
    Field<&UartConfig::dataSetReady>("dsr", KeyKind::kBool),
    Table<UartConfig>("modem_changes"),
};

// [board.super_io.device3], [board.super_io.device2].
inline constexpr Key<SuperIoDeviceConfig> kSuperIoDeviceKeys[] = {
    Field<&SuperIoDeviceConfig::activate>("activate", KeyKind::kNumberOrBool),
    Field<&SuperIoDeviceConfig::base>("base"),
    Field<&SuperIoDeviceConfig::irq>("irq"),
};

// [[board.pci.bridges]].
inline constexpr Key<PciBridgeConfig> kBridgeKeys[] = {
    Location<PciBridgeConfig>(),
    Field<&PciBridgeConfig::vendorId>("vendor_id"),
    Field<&PciBridgeConfig::deviceId>("device_id"),
    Field<&PciBridgeConfig::command>("command"),
    Field<&PciBridgeConfig::secondaryBus>("secondary_bus"),
    Field<&PciBridgeConfig::subordinateBus>("subordinate_bus"),
    Field<&PciBridgeConfig::behindBus>("behind_bus"),
    Field<&PciBridgeConfig::ioBase>("io_base"),
    Field<&PciBridgeConfig::ioLimit>("io_limit"),
    Field<&PciBridgeConfig::ioBaseUpper>("io_base_upper"),
    Field<&PciBridgeConfig::ioLimitUpper>("io_limit_upper"),
    Field<&PciBridgeConfig::memoryBase>("memory_base"),
    Field<&PciBridgeConfig::memoryLimit>("memory_limit"),
    Field<&PciBridgeConfig::pmcsrOffset>("pmcsr_offset"),
    Field<&PciBridgeConfig::powerState>("power_state", KeyKind::kPowerState),
    Field<&PciBridgeConfig::noSoftReset>("no_soft_reset", KeyKind::kBool),
};

// [board.pci.serial].
inline constexpr Key<PciSerialConfig> kSerialKeys[] = {
    Location<PciSerialConfig>(),
    Field<&PciSerialConfig::vendorId>("vendor_id"),
    Field<&PciSerialConfig::deviceId>("device_id"),
    Field<&PciSerialConfig::memoryBar>("bar", KeyKind::kBarSpace),
    Field<&PciSerialConfig::barIndex>("bar_index", KeyKind::kNumber, 5),
    Field<&PciSerialConfig::barValue>("bar_value"),
    Field<&PciSerialConfig::barSize>("bar_size"),
    Field<&PciSerialConfig::registerStride>("register_stride"),
    Field<&PciSerialConfig::command>("command"),
    Field<&PciSerialConfig::pmcsrOffset>("pmcsr_offset"),
    Field<&PciSerialConfig::powerState>("power_state", KeyKind::kPowerState),
    Field<&PciSerialConfig::noSoftReset>("no_soft_reset", KeyKind::kBool),
    Table<PciSerialConfig>("uart"),
};

}  // namespace qv::emu::schema
