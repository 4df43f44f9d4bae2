// The host instance of IoLib hands every access to a bus object that a test
// (or a fuzzer) plugs in, and keeps the ordered log of accesses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::host {

enum class Space : std::uint8_t { Port, Memory };
enum class Direction : std::uint8_t { Read, Write };

struct Access {
  Space space;
  Direction direction;
  std::uint8_t width;  // bytes: 1, 2 or 4
  std::uint64_t address;
  std::uint64_t value;  // value written, or value the bus answered

  bool operator==(const Access &) const = default;
};

// One line, e.g. "io write8 0x3f8 = 0x41".
std::string Describe(const Access &access);

// Shorthands for expected sequences in tests.
inline Access IoR(std::uint64_t port, unsigned width, std::uint64_t value) {
  return {Space::Port, Direction::Read, static_cast<std::uint8_t>(width), port, value};
}
inline Access IoW(std::uint64_t port, unsigned width, std::uint64_t value) {
  return {Space::Port, Direction::Write, static_cast<std::uint8_t>(width), port, value};
}
inline Access MemR(std::uint64_t address, unsigned width, std::uint64_t value) {
  return {Space::Memory, Direction::Read, static_cast<std::uint8_t>(width), address, value};
}
inline Access MemW(std::uint64_t address, unsigned width, std::uint64_t value) {
  return {Space::Memory, Direction::Write, static_cast<std::uint8_t>(width), address, value};
}

class Bus {
 public:
  virtual ~Bus() = default;
  virtual std::uint64_t Read(Space space, std::uint64_t address, unsigned width) = 0;
  virtual void Write(Space space, std::uint64_t address, unsigned width, std::uint64_t value) = 0;
};

// With no bus plugged in, reads answer all ones (nothing decodes the
// address) and writes go nowhere; both are still logged.
void PlugBus(Bus *bus);
Bus *PluggedBus();

const std::vector<Access> &AccessLog();
void ClearAccessLog();

// Plugs a bus and clears the log for one scope (one test).
class ScopedBus {
 public:
  explicit ScopedBus(Bus &bus) : previous_(PluggedBus()) {
    PlugBus(&bus);
    ClearAccessLog();
  }
  ~ScopedBus() { PlugBus(previous_); }
  ScopedBus(const ScopedBus &) = delete;
  ScopedBus &operator=(const ScopedBus &) = delete;

 private:
  Bus *previous_;
};

// Empty when the two sequences match; otherwise names the first access
// that differs (or the first one missing or extra).
std::string FirstDifference(const std::vector<Access> &expected, const std::vector<Access> &actual);

}  // namespace qv::host
