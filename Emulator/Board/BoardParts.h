// What the board is made of: its clock, its bus and every device on it.
// BoardWiring.cpp builds them and attaches each device to the bus; Board.cpp
// reads them for reports. Adding a device means a field here and its
// attachment there.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Emulator/Board/Board.h"
#include "Emulator/Board/Bus.h"
#include "Emulator/Board/Cmos.h"
#include "Emulator/Board/EmulatedClock.h"
#include "Emulator/Board/HostBridge.h"
#include "Emulator/Board/LpcBridge.h"
#include "Emulator/Board/PciConfigSpace.h"
#include "Emulator/Board/PciSerial.h"
#include "Emulator/Board/PciToPciBridge.h"
#include "Emulator/Board/RegisterWindow.h"
#include "Emulator/Board/SuperIo.h"
#include "Emulator/Board/Uart16550.h"

namespace qv::emu {

struct BoardParts {
  explicit BoardParts(const BoardConfig& config);
  BoardParts(const BoardParts&) = delete;
  BoardParts& operator=(const BoardParts&) = delete;

  EmulatedClock clock;
  bool eventDrivenWaits;
  Bus bus{clock};
  PciConfigSpace configSpace;
  std::uint32_t configAddress = 0;  // port 0xCF8
  HostBridge hostBridge;
  LpcBridge lpcBridge;
  RegisterWindow registerWindow;
  SuperIo superIo;
  Cmos cmos;
  std::vector<std::unique_ptr<Uart16550>> uarts;  // kUartComA, kUartComB, kUartPci
  std::vector<std::unique_ptr<PciToPciBridge>> bridges;
  std::unique_ptr<PciSerial> pciSerial;
  std::vector<Signal> signals;
};

}  // namespace qv::emu
