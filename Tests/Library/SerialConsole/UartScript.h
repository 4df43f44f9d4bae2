// Scripted UARTs for the console's access-sequence tests, and the accesses
// the console is expected to make, built from the 16550 register map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Kit/HostIoLib/HostBus.h"
#include "Tests/Support/ScriptedBus/ScriptedBus.h"

namespace qv::test {

inline constexpr std::uint64_t kUartA = 0x3F8;
inline constexpr std::uint64_t kUartB = 0x2F8;
// Configuration register 0xFC of 0:0.0 in the PCI Express window.
inline constexpr std::uint64_t kStrictFifoRegister = 0x80000000 + 0xFC;

// Register offsets (16550 datasheet), I/O space with stride 1.
enum UartRegister : std::uint64_t {
  kThr = 0,
  kDll = 0,
  kIer = 1,
  kDlm = 1,
  kIir = 2,
  kFcr = 2,
  kLcr = 3,
  kMcr = 4,
  kLsr = 5,
  kMsr = 6
};

struct UartState {
  std::uint8_t lcr = 0x03;
  std::uint8_t dlm = 0x00;
  std::uint8_t dll = 0x01;
};

// Both UARTs idle and set up, FIFOs on, not strict: every read answers from
// these defaults unless a test queues other answers.
void ScriptIdleUarts(ScriptedBus& bus, std::uint8_t strictFifoRegister = 0x00, UartState a = {}, UartState b = {});

// Reads and writes of the set-up test of one UART.
void AppendSetUpCheck(std::vector<qv::host::Access>& accesses, std::uint64_t base, const UartState& state);
// The LSR wait (one read answering 0x60) and the eight programming writes.
void AppendProgramming(std::vector<qv::host::Access>& accesses, std::uint64_t base);
// One burst: the IIR read at `iirBase`, the TEMT reads of both UARTs, then
// each byte to 0x3F8 and to 0x2F8.
void AppendBurst(std::vector<qv::host::Access>& accesses, const std::string& bytes, std::uint8_t iir = 0xC1,
                 std::uint64_t iirBase = kUartA);

}  // namespace qv::test
