#include "Platform.h"

#include "Port.h"

namespace qv::firmware {

namespace {

// PCI configuration mechanism #1 (PCI Local Bus 3.0, 3.2.2.3.2).
constexpr uint16_t kPciConfigAddress = 0xCF8;
constexpr uint16_t kPciConfigData = 0xCFC;
constexpr uint32_t kPciConfigEnable = 0x80000000;

// q35 host bridge (0:0.0) PCIEXBAR, a 64-bit register at 0x60 (the MCH
// datasheet's PCIEXBAR: base in bits 35:28 for 256 MiB, length in bits
// 2:1, enable in bit 0).
constexpr uint32_t kPciexbarLow = 0x60;
constexpr uint32_t kPciexbarHigh = 0x64;
constexpr uint32_t kPciexbarEnable = 0x1;
constexpr uint32_t kPciexbarLength256MiB = 0x0 << 1;

constexpr uint16_t kCmosIndex = 0x70;
constexpr uint16_t kCmosData = 0x71;
constexpr uint8_t kCmosPrintLevelIndex = 0x7A;

// PCIEXBAR as the legacy BIOS left it, which its MCFG table describes.
uint32_t mBiosPciexbar[2];

void WriteHostBridgeConfig(uint32_t offset, uint32_t value) {
  OutPort32(kPciConfigAddress, kPciConfigEnable | offset);
  OutPort32(kPciConfigData, value);
}

uint32_t ReadHostBridgeConfig(uint32_t offset) {
  OutPort32(kPciConfigAddress, kPciConfigEnable | offset);
  return InPort32(kPciConfigData);
}

}  // namespace

uint32_t PlacePciExpressWindow() {
  // Disable first: the legacy BIOS may have placed the window elsewhere.
  mBiosPciexbar[0] = ReadHostBridgeConfig(kPciexbarLow);
  mBiosPciexbar[1] = ReadHostBridgeConfig(kPciexbarHigh);
  WriteHostBridgeConfig(kPciexbarLow, 0);
  WriteHostBridgeConfig(kPciexbarHigh, static_cast<uint32_t>(kPciExpressBase >> 32));
  WriteHostBridgeConfig(kPciexbarLow,
                        static_cast<uint32_t>(kPciExpressBase) | kPciexbarLength256MiB | kPciexbarEnable);
  return MmioRead32(kPciExpressBase);
}

void RestorePciExpressWindow() {
  WriteHostBridgeConfig(kPciexbarLow, 0);
  WriteHostBridgeConfig(kPciexbarHigh, mBiosPciexbar[1]);
  WriteHostBridgeConfig(kPciexbarLow, mBiosPciexbar[0]);
}

void WriteCmos(uint8_t index, uint8_t value) {
  OutPort8(kCmosIndex, index);
  OutPort8(kCmosData, value);
}

void WriteCmosPrintLevel(uint32_t level) {
  for (uint8_t i = 0; i < 4; ++i) {
    WriteCmos(static_cast<uint8_t>(kCmosPrintLevelIndex + i), static_cast<uint8_t>(level >> (8 * i)));
  }
}

uint32_t ReadCmosPrintLevel() {
  uint32_t level = 0;
  for (uint8_t i = 0; i < 4; ++i) {
    OutPort8(kCmosIndex, static_cast<uint8_t>(kCmosPrintLevelIndex + i));
    level |= static_cast<uint32_t>(InPort8(kCmosData)) << (8 * i);
  }
  return level;
}

}  // namespace qv::firmware
