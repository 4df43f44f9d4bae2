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

struct Variable {
  std::string code;  // identifier code
  std::string name;
  unsigned width = 1;  // bits
};

// Changes at one instant, in the order they were made.
using Changes = std::map<uint64_t, std::vector<std::pair<size_t, uint64_t>>>;

std::string Bits(uint64_t value, unsigned width) {
  std::string bits;
  for (unsigned i = width; i-- > 0;) {
    bits.push_back(((value >> i) & 1) ? '1' : '0');
  }
  return bits;
}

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
        changes[frame.start + bit.offset].push_back({var, bit.high ? 1 : 0});
        level = bit.high;
      }
    }
    last = std::max(last, frame.start + Uart16550::CharacterPicoseconds(frame.lineControl, frame.divisor));
  }
}

}  // namespace

void WriteVcd(const RunResult& result, std::ostream& out) {
  std::vector<Variable> vars;
  Changes changes;
  uint64_t last = result.emulatedPicoseconds;
  auto add = [&](std::string name, unsigned width) {
    vars.push_back(Variable{Code(vars.size()), std::move(name), width});
    return vars.size() - 1;
  };

  for (unsigned i = 0; i < kUartNames.size(); ++i) {
    AddLine(result.uartFrames[i], add(std::string("uart_") + kUartNames[i] + "_tx", 1), changes, last);
  }
  if (result.pciUart) {
    AddLine(result.pciUart->frames, add(std::string("uart_") + kPciUartName + "_tx", 1), changes, last);
  }

  // A bus as wide as the widest write to the port, at least a byte.
  for (uint16_t port : {uint16_t{0xCB0}, uint16_t{0xE8}}) {
    unsigned bytes = 1;
    for (const auto& s : result.signals) {
      if (s.port == port) {
        bytes = std::max<unsigned>(bytes, s.width);
      }
    }
    char name[16];
    std::snprintf(name, sizeof name, "port_%X", port);
    size_t var = add(name, 8 * bytes);
    for (const auto& s : result.signals) {
      if (s.port == port) {
        changes[s.picoseconds].push_back({var, s.value});
      }
    }
  }

  size_t hits = add("breakpoints", 16);
  for (size_t i = 0; i < result.breakpoints.size(); ++i) {
    changes[result.breakpoints[i].picoseconds].push_back({hits, i + 1});
  }

  out << "$comment quorvalin-emu run " << result.image.path << " $end\n";
  out << "$timescale 1ps $end\n";
  out << "$scope module board $end\n";
  for (const auto& v : vars) {
    out << "$var wire " << v.width << " " << v.code << " " << v.name << " $end\n";
  }
  out << "$upscope $end\n$enddefinitions $end\n";

  // The UART lines start idle (high), the ports unwritten, no breakpoint.
  out << "#0\n$dumpvars\n";
  for (const auto& v : vars) {
    if (v.width == 1) {
      out << "1" << v.code << "\n";
    } else if (v.name == "breakpoints") {
      out << "b0 " << v.code << "\n";
    } else {
      out << "bx " << v.code << "\n";
    }
  }
  out << "$end\n";
  for (const auto& [time, list] : changes) {
    out << "#" << time << "\n";
    for (const auto& [var, value] : list) {
      if (vars[var].width == 1) {
        out << value << vars[var].code << "\n";
      } else {
        out << "b" << Bits(value, vars[var].width) << " " << vars[var].code << "\n";
      }
    }
    last = std::max(last, time);
  }
  out << "#" << last << "\n";
}

}  // namespace qv::emu
