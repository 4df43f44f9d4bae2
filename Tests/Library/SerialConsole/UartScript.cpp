/*
 * Supplies both sides of the console tests: the answers the fake UARTs give and the accesses the
 * console should make in return. ScriptIdleUarts fills the bus with default answers, and the
 * Append functions add to one list in the order the console works. Defaults are fixed and do not
 * follow writes, so a register reads back its scripted value even after the console has changed
 * it.
 */
#include "Tests/Library/SerialConsole/UartScript.h"

namespace qv::test {

using qv::host::IoR;
using qv::host::IoW;
using qv::host::MemR;
using qv::host::Space;

void ScriptIdleUarts(ScriptedBus& bus, std::uint8_t strictFifoRegister, UartState a, UartState b) {
  for (const auto& [base, state] : {std::pair{kUartA, a}, std::pair{kUartB, b}}) {
    bus.SetDefault(Space::Port, base + kLcr, 1, state.lcr);
    bus.SetDefault(Space::Port, base + kDlm, 1, state.dlm);
    bus.SetDefault(Space::Port, base + kDll, 1, state.dll);
    bus.SetDefault(Space::Port, base + kLsr, 1, 0x60);
    bus.SetDefault(Space::Port, base + kIir, 1, 0xC1);
    bus.SetDefault(Space::Port, base + kMsr, 1, 0x30);
  }
  bus.SetDefault(Space::Memory, kStrictFifoRegister, 1, strictFifoRegister);
}

// DLAB, bit 7 of LCR, must be set for offsets 1 and 0 to answer as DLM and DLL, and is cleared
// again at the end. For LCR 0x43 the writes are 0xC3 and then 0x43; for 0x83 they are 0x83 and
// then 0x03.
void AppendSetUpCheck(std::vector<qv::host::Access>& accesses, std::uint64_t base, const UartState& state) {
  accesses.insert(accesses.end(), {
                                      IoR(base + kLcr, 1, state.lcr),
                                      IoR(base + kLcr, 1, state.lcr),
                                      IoW(base + kLcr, 1, state.lcr | 0x80),
                                      IoR(base + kDlm, 1, state.dlm),
                                      IoR(base + kDll, 1, state.dll),
                                      IoR(base + kLcr, 1, state.lcr),
                                      IoW(base + kLcr, 1, state.lcr & 0x7F),
                                  });
}

// Divisor 1 goes in while DLAB is set. Writing LCR 0x03 clears DLAB and selects 8 data bits
// without parity, and has to precede the IER write, since offset 1 is DLM until then.
void AppendProgramming(std::vector<qv::host::Access>& accesses, std::uint64_t base) {
  accesses.insert(accesses.end(), {
                                      IoR(base + kLsr, 1, 0x60),
                                      IoW(base + kLcr, 1, 0x80),
                                      IoW(base + kDlm, 1, 0x00),
                                      IoW(base + kDll, 1, 0x01),
                                      IoW(base + kLcr, 1, 0x03),
                                      IoW(base + kFcr, 1, 0x00),
                                      IoW(base + kFcr, 1, 0x01),
                                      IoW(base + kIer, 1, 0x00),
                                      IoW(base + kMcr, 1, 0x00),
                                  });
}

// The caller cuts the message into pieces of at most 16 bytes; no length is checked here.
void AppendBurst(std::vector<qv::host::Access>& accesses, const std::string& bytes, std::uint8_t iir,
                 std::uint64_t iirBase) {
  accesses.push_back(IoR(iirBase + kIir, 1, iir));
  accesses.push_back(IoR(kUartA + kLsr, 1, 0x60));
  accesses.push_back(IoR(kUartB + kLsr, 1, 0x60));
  for (const char byte : bytes) {
    accesses.push_back(IoW(kUartA + kThr, 1, static_cast<std::uint8_t>(byte)));
    accesses.push_back(IoW(kUartB + kThr, 1, static_cast<std::uint8_t>(byte)));
  }
}

}  // namespace qv::test
