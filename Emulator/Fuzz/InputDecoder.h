// What a fuzzer's input means: a byte string decoded, front to back, into
// a scenario built on a base one (the sample board, so that most inputs
// boot far). Decoding never fails; an input of zeros is the base itself.
//
//   flags A      bit 0 CMOS bytes 0x7A..0x7D follow, 1 print-level HOBs follow,
//                2 LPC decoding already on, 3 register window hidden,
//                4 no ACPI Table protocol, 5 no Config Database protocol,
//                6 no configuration tables, 7 no HOB list
//   flags B      bit 0 the table file under board 15's name, 1 the base's volumes
//                kept as further handles, 2 the file is of type RAW, 3 UART start
//                values follow, 4 Super I/O values follow, 5 PCI values follow,
//                6 other GUID HOBs follow, 7 the entry TPL follows
//   A.0          4 CMOS bytes
//   A.1          HOB count (1 + n % 3), the 8-byte level
//   B.7          TPL: one of 4, 8, 16, 31 (n % 4)
//   B.3          per UART (0x3F8, 0x2F8): LCR, divisor (2 bytes), FIFO (bit 0)
//   B.4          per Super I/O device (3, 2): activate, base (2 bytes), IRQ
//   B.5          host bridge register 0xFC, register-window BAR (4 bytes, placed
//                above 0x80000000), and for a base with a PCI topology each
//                bridge's command (2), secondary, subordinate, I/O base and limit,
//                power state, and the PCI 16550's command (2), BAR (4), power state
//   B.6          count (1 + n % 3); each: 16-byte name, data length (n % 40), data
//   failures     count (n % 4); each: service, call (1 + n % 4), status, by index
//                into what the firmware's catalogue lets a conforming caller see fail
//   sections     count (n % 6; 0 keeps the base's volumes as they are); each:
//                type (below 0xE0 raw, else one of the other section types),
//                size (n % 600), Length mode (n % 4: the size, the size less the
//                next byte, the next 4 bytes, the size plus 1 + the next byte),
//                then the body; the table's Length field (offset 4) is set by the
//                mode when the body holds it
//   after entry  count (n % 4); each: protocol (n % the firmware's catalogue),
//                member (n % its members), lookup (bit 0: on the image handle,
//                else LocateProtocol), then per parameter what a conforming
//                caller passes: This; an out-cell, or NULL when bit 0 of the next
//                byte is set; a value, the next 8 bytes
//
// A group of board values the board model refuses (a Super I/O base with no
// room for eight registers, say) keeps the base's values instead.
#pragma once

#include <Scenario/Scenario.h>

#include <cstdint>
#include <span>

namespace qv::emu::fuzz {

Scenario DecodeScenario(std::span<const uint8_t> input, const Scenario& base);

}  // namespace qv::emu::fuzz
