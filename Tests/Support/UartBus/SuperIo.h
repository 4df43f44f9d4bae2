// The Super I/O's configuration port pair (index 0x4E, data 0x4F): register
// 0x07 selects a logical device, whose registers 0x30 (activate), 0x60/0x61
// (I/O base) and 0x70 (interrupt) follow. The configuration registers are
// always open; no entry key is modelled.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

namespace qv::test {

class SuperIo {
 public:
  static constexpr std::uint8_t kLogicalDevice = 0x07;
  static constexpr std::uint8_t kActivate = 0x30;
  static constexpr std::uint8_t kBaseHigh = 0x60;
  static constexpr std::uint8_t kBaseLow = 0x61;
  static constexpr std::uint8_t kInterrupt = 0x70;

  std::uint8_t ReadData() const;
  void WriteIndex(std::uint8_t index) { index_ = index; }
  void WriteData(std::uint8_t value);

  std::uint8_t Register(std::uint8_t device, std::uint8_t index) const;
  void SetRegister(std::uint8_t device, std::uint8_t index, std::uint8_t value) { registers_[{device, index}] = value; }

  // Active (register 0x30 exactly 1) and placed at `base`.
  bool Decodes(std::uint8_t device, std::uint16_t base) const;

 private:
  std::uint8_t index_ = 0;
  std::uint8_t device_ = 0;
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint8_t> registers_;
};

}  // namespace qv::test
