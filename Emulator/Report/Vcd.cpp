// Value Change Dump (IEEE 1364-2005, 18.2) of a run on the emulated clock,
// one tick a picosecond: each UART's transmit line as the programmed frame
// drives it, the signal ports as buses and a count of breakpoints hit.
#include <Report/Report.h>

#include <Emulator/Board/Uart16550.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qv::emu {

namespace {

// One-bit wires only: the logic-analyser readers of this format take no
// vectors, so a bus is one wire a bit, declared as a bit select of its name
// ("port_CB0 [3]"), which waveform viewers show together.
struct Variable {
  std::string code;  // identifier code
  std::string name;  // with the bit select of a bus
};

// Changes at one instant, in the order they were made.
using Changes = std::map<uint64_t, std::vector<std::pair<size_t, bool>>>;

std::string Code(size_t index) {
  // Printable ASCII '!' to '~' (18.2.1), base 94.
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + index % 94));
    index /= 94;
  } while (index != 0);
  return code;
}

// The line from idle through every frame; a level that does not change is
// not written.
void AddLine(const std::vector<UartFrame>& frames, size_t var, Changes& changes, uint64_t& last) {
  bool level = true;
  for (const auto& frame : frames) {
    for (const auto& bit : Uart16550::FrameLevels(frame)) {
      if (bit.high != level) {
        changes[frame.start + bit.offset].push_back({var, bit.high});
        level = bit.high;
      }
    }
    last = std::max(last, frame.start + Uart16550::CharacterPicoseconds(frame.lineControl, frame.divisor));
  }
}

}  // namespace

void WriteVcd(const RunResult& result, std::ostream& out) {
  std::vector<Variable> vars;
  std::vector<bool> initial;
  Changes changes;
  uint64_t last = result.emulatedPicoseconds;
  auto add = [&](std::string name, bool level) {
    vars.push_back(Variable{Code(vars.size()), std::move(name)});
    initial.push_back(level);
    return vars.size() - 1;
  };

  // The UART lines start idle (high).
  for (unsigned i = 0; i < kUartNames.size(); ++i) {
    AddLine(result.uartFrames[i], add(std::string("uart_") + kUartNames[i] + "_tx", true), changes, last);
  }
  if (result.pciUart) {
    AddLine(result.pciUart->frames, add(std::string("uart_") + kPciUartName + "_tx", true), changes, last);
  }

  // A bus as wide as the widest write to the port, at least a byte; 0 until
  // the first write.
  for (uint16_t port : {uint16_t{0xCB0}, uint16_t{0xE8}}) {
    unsigned bytes = 1;
    for (const auto& s : result.signals) {
      if (s.port == port) {
        bytes = std::max<unsigned>(bytes, s.width);
      }
    }
    char name[16];
    std::snprintf(name, sizeof name, "port_%X", port);
    const size_t first = vars.size();
    for (unsigned bit = 0; bit < 8 * bytes; ++bit) {
      add(std::string(name) + " [" + std::to_string(bit) + "]", false);
    }
    uint64_t value = 0;
    for (const auto& s : result.signals) {
      if (s.port != port) {
        continue;
      }
      for (unsigned bit = 0; bit < 8 * bytes; ++bit) {
        const bool level = ((s.value >> bit) & 1) != 0;
        if (level != (((value >> bit) & 1) != 0)) {
          changes[s.picoseconds].push_back({first + bit, level});
        }
      }
      value = s.value;
    }
  }

  // Each breakpoint hit flips this wire: one edge a hit.
  const size_t hits = add("breakpoint", false);
  for (size_t i = 0; i < result.breakpoints.size(); ++i) {
    changes[result.breakpoints[i].picoseconds].push_back({hits, i % 2 == 0});
  }

  out << "$comment quorvalin-emu run " << result.image.path << " $end\n";
  out << "$timescale 1ps $end\n";
  out << "$scope module board $end\n";
  for (const auto& v : vars) {
    out << "$var wire 1 " << v.code << " " << v.name << " $end\n";
  }
  out << "$upscope $end\n$enddefinitions $end\n";
  out << "#0\n$dumpvars\n";
  for (size_t i = 0; i < vars.size(); ++i) {
    out << (initial[i] ? '1' : '0') << vars[i].code << "\n";
  }
  out << "$end\n";
  for (const auto& [time, list] : changes) {
    out << "#" << time << "\n";
    for (const auto& [var, level] : list) {
      out << (level ? '1' : '0') << vars[var].code << "\n";
    }
    last = std::max(last, time);
  }
  out << "#" << last << "\n";
}

}  // namespace qv::emu
