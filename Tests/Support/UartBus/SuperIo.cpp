/*
 * Models an index/data port pair: the index picks a register, and data accesses reach it within
 * the currently selected logical device.
 */
#include "Tests/Support/UartBus/SuperIo.h"

namespace qv::test {

std::uint8_t SuperIo::ReadData() const {
  return index_ == kLogicalDevice ? device_ : Register(device_, index_);
}

void SuperIo::WriteData(std::uint8_t value) {
  // The selector is shared by all devices, so it is kept outside registers_.
  if (index_ == kLogicalDevice) {
    device_ = value;
  } else {
    registers_[{device_, index_}] = value;
  }
}

std::uint8_t SuperIo::Register(std::uint8_t device, std::uint8_t index) const {
  auto found = registers_.find({device, index});
  // Unwritten registers read 0, which leaves a device inactive.
  return found != registers_.end() ? found->second : 0;
}

bool SuperIo::Decodes(std::uint8_t device, std::uint16_t base) const {
  return Register(device, kActivate) == 0x01 &&
         (Register(device, kBaseHigh) << 8 | Register(device, kBaseLow)) == base;
}

}  // namespace qv::test
