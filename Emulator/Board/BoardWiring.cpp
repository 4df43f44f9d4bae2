// The board's wiring: which device sits where, and the decode gating in
// front of it (LPC forwarding, Super I/O placement, PCI bridge windows, BAR
// decode). The bus routes; the devices know nothing of each other.
#include "Emulator/Board/BoardParts.h"
#include "Emulator/Text/HexText.h"

namespace qv::emu {
namespace {

// PCI configuration mechanism #1 (PCI Local Bus 3.0, 3.2.2.3.2).
constexpr std::uint16_t PORT_CONFIG_ADDRESS = 0xCF8;
// Four byte ports, 0xCFC..0xCFF; the low two bits of the port pick the byte within the dword that
// the address register selects.
constexpr std::uint16_t PORT_CONFIG_DATA = 0xCFC;
// While this bit is clear in the stored address, the data ports are not decoded at all, so
// accesses to them go on to other devices.
constexpr std::uint32_t CONFIG_ENABLE = 0x80000000;

constexpr std::uint16_t PORT_CMOS_INDEX = 0x70;
constexpr std::uint16_t PORT_DELAY = 0x84;
constexpr std::uint16_t PORT_SUPER_IO_INDEX = 0x4E;  // the part's strapped configuration port

// Also the size of the port range of each Super I/O UART, and the "no register here" result when a
// PCI offset falls between registers.
constexpr unsigned kUartRegisters = 8;
// 16550 registers by offset (PC16550D datasheet, Table II).
constexpr const char* kUartRegisterNames[kUartRegisters] = {"RBR/THR", "IER", "IIR/FCR", "LCR",
                                                            "MCR",     "LSR", "MSR",     "SCR"};

constexpr std::uint8_t LPC_DEVICE = 31;
constexpr std::uint8_t LPC_FUNCTION = 0;
constexpr std::uint8_t WINDOW_FUNCTION = 1;

// Base and size are captured by value because the bus keeps the closure and calls it on every
// lookup, long after this call has returned.
std::function<std::optional<MemoryRegion>()> Fixed(std::uint64_t base, std::uint64_t size) {
  return [=] { return std::optional<MemoryRegion>(MemoryRegion{base, size}); };
}

// A line-status read while the transmitter is busy cannot see a change
// before the UART's next event, however often the guest polls, so the read
// completes at that event (docs/cost-model.md, event-driven waits).
std::uint8_t ReadUart(BoardParts& board, Uart16550& uart, unsigned reg) {
  // Only line-status reads may skip ahead; every other register is read at the time its bus cycle
  // completes.
  if (board.eventDrivenWaits && reg == Uart16550::kLineStatusRegister) {
    // The bus has already charged the access, so the search for the next event starts from the
    // completion time. With no event pending the clock stays where it is.
    if (const auto next = uart.NextLineStatusChange(board.clock.Now())) {
      board.clock.AdvanceTo(*next);
    }
  }
  // The time is fetched again here because AdvanceTo may just have moved it; the UART must be read
  // at the later time to show the change.
  return uart.Read(reg, board.clock.Now());
}

// A configuration write; one that soft-resets the PCI 16550's function
// (D3hot to D0 without No_Soft_Reset) resets its UART too.
void ConfigWrite(BoardParts& board, const ConfigTarget& at, unsigned width, std::uint64_t value) {
  // Comparing the count before and after the write shows whether this write caused a soft reset,
  // whichever route or function it was aimed at. On a board without the PCI 16550 there is no
  // uarts[kUartPci], so both uses are guarded by pciSerial.
  const unsigned softResets = board.pciSerial ? board.pciSerial->SoftResets() : 0;
  board.configSpace.Write(at, width, static_cast<std::uint32_t>(value), board.clock.Now());
  if (board.pciSerial && board.pciSerial->SoftResets() != softResets) {
    board.uarts[kUartPci]->MasterReset(board.clock.Now());
  }
}

// Three devices share one configuration space: the address port stores configAddress, the data
// port uses it to pick a register, and the memory window takes the register from the offset
// instead. Both write routes go through ConfigWrite so that a soft reset reaches the UART either
// way. The address port takes only a dword at exactly 0xCF8; a byte access at 0xCF9 is left to the
// byte devices.
void AttachConfigSpace(BoardParts& board) {
  board.bus.Attach(
      AddressSpace::kIo,
      {.range = Fixed(PORT_CONFIG_ADDRESS, 4),
       .decodes = [](std::uint64_t port, unsigned width) { return port == PORT_CONFIG_ADDRESS && width == 4; },
       .wide = WideAccess::kWhole,
       .read = [&board](std::uint64_t, unsigned) -> std::uint64_t { return board.configAddress; },
       .write = [&board](std::uint64_t, unsigned,
                         std::uint64_t value) { board.configAddress = static_cast<std::uint32_t>(value); },
       .name = [](std::uint64_t offset) -> std::string { return offset == 0 ? "PCI configuration address" : ""; }});
  // An access must stay inside the dword: a word at 0xCFE gives 2 + 2 = 4 and is taken, a word at
  // 0xCFF gives 3 + 2 = 5 and is refused. The bus then offers a refused access to the byte devices
  // only, never back to this one byte by byte.
  board.bus.Attach(
      AddressSpace::kIo,
      {.range = Fixed(PORT_CONFIG_DATA, 4),
       .decodes = [&board](std::uint64_t port,
                           unsigned width) { return (port & 3) + width <= 4 && (board.configAddress & CONFIG_ENABLE); },
       .wide = WideAccess::kWhole,
       .read = [&board](std::uint64_t offset, unsigned width) -> std::uint64_t {
         return board.configSpace.Read(FromConfigAddress(board.configAddress, static_cast<std::uint16_t>(offset)),
                                       width, board.clock.Now());
       },
       .write =
           [&board](std::uint64_t offset, unsigned width, std::uint64_t value) {
             ConfigWrite(board, FromConfigAddress(board.configAddress, static_cast<std::uint16_t>(offset)), width,
                         value);
           },
       .writesMoveRanges = true,
       .name = [](std::uint64_t) -> std::string { return "PCI configuration data"; }});
  // The range check in the bus looks only at the first byte, so the end is checked here: a dword
  // at 0x8FFFFFFC ends exactly at 0x90000000 and is taken, one at 0x8FFFFFFE is refused. Because a
  // write here can move a BAR or a bridge window, it is marked writesMoveRanges like the data
  // port.
  board.bus.Attach(
      AddressSpace::kMemory,
      {.range = Fixed(board::kPciExpressBase, board::kPciExpressSize),
       .decodes = [](std::uint64_t address,
                     unsigned width) { return address + width <= board::kPciExpressBase + board::kPciExpressSize; },
       .wide = WideAccess::kDwords,
       .read = [&board](std::uint64_t offset, unsigned width) -> std::uint64_t {
         return board.configSpace.Read(FromWindowOffset(offset), width, board.clock.Now());
       },
       .write = [&board](std::uint64_t offset, unsigned width,
                         std::uint64_t value) { ConfigWrite(board, FromWindowOffset(offset), width, value); },
       .writesMoveRanges = true});
}

// The signal ports have no read handler, so the bus passes over them for reads. With whole
// accesses and no width check, a write of any width starting at the port becomes one record, not
// one per byte.
void AttachSignals(BoardParts& board) {
  for (const std::uint16_t port : {board::kSignalPortByte, board::kSignalPortWord}) {
    board.bus.Attach(AddressSpace::kIo,
                     {.range = Fixed(port, 1),
                      .wide = WideAccess::kWhole,
                      .write = [&board, port](std::uint64_t, unsigned width, std::uint64_t value) {
                        // The bus has cut the value to the access width and charged the cycle
                        // before this runs, so the record holds the completion time.
                        board.signals.push_back({port, static_cast<std::uint8_t>(width), value, board.clock.Now()});
                      }});
  }
}

// The PCI 16550's registers sit in its BAR at the register stride; the
// bytes between strided registers read 0 and drop writes. It answers only
// while its BAR decodes, it is not recovering from a power-state change,
// and every bridge in front answers and forwards the address.
void AttachPciSerial(BoardParts& board, const PciSerialConfig& config) {
  // The path is worked out once, at attachment, so every bridge must already be in the
  // configuration space. The UART and the PCI function must exist too, since the handlers keep
  // references to them.
  const auto path = board.configSpace.PathTo(config.location.bus);
  const bool io = !config.memoryBar;
  const std::uint32_t stride = config.registerStride;
  Uart16550& uart = *board.uarts[kUartPci];
  const PciSerial& serial = *board.pciSerial;
  // Maps a BAR offset to a register number, or to kUartRegisters for none. With a stride of 4,
  // offset 20 gives register 5 (LSR), offset 21 is between registers, and offset 32 would be
  // register 8, which is past the last. The stride must not be 0.
  auto reg = [stride](std::uint64_t offset) {
    return offset % stride == 0 && offset / stride < kUartRegisters ? static_cast<unsigned>(offset / stride)
                                                                    : kUartRegisters;
  };
  // The placement is asked for on each access, so a BAR move takes effect on the next one. Wide
  // accesses arrive as byte cycles: with a stride of 4, a dword read of a register returns its
  // byte zero-extended, because the three gap bytes are claimed and read 0 rather than 0xFF.
  board.bus.Attach(
      io ? AddressSpace::kIo : AddressSpace::kMemory,
      {.range = [&serial]() -> std::optional<MemoryRegion> {
         const auto placed = serial.Placed();
         return placed ? std::optional<MemoryRegion>({placed->base, placed->size}) : std::nullopt;
       },
       .decodes =
           [&board, &serial, path, io](std::uint64_t address, unsigned) {
             // One time serves the function and all its bridges, so they are judged at the same
             // moment.
             const std::uint64_t now = board.clock.Now();
             if (!serial.Decoded() || !serial.Answers(now)) {
               return false;
             }
             // A single bridge that is silent or does not forward the address hides the device,
             // and the access goes on to devices attached later. An empty path leaves the decision
             // to the function's own checks above.
             for (const auto* bridge : path) {
               if (!bridge->Answers(now) ||
                   (io ? !bridge->ForwardsIo(static_cast<std::uint32_t>(address)) : !bridge->ForwardsMemory(address))) {
                 return false;
               }
             }
             return true;
           },
       .read = [&board, &uart, reg](std::uint64_t offset, unsigned) -> std::uint64_t {
         return reg(offset) < kUartRegisters ? ReadUart(board, uart, reg(offset)) : 0;
       },
       .write =
           [&board, &uart, reg](std::uint64_t offset, unsigned, std::uint64_t value) {
             if (reg(offset) < kUartRegisters) {
               uart.Write(reg(offset), static_cast<std::uint8_t>(value), board.clock.Now());
             }
           },
       .name = [reg](std::uint64_t offset) -> std::string {
         return reg(offset) < kUartRegisters ? std::string(kUartRegisterNames[reg(offset)]) + " of the PCI 16550" : "";
       }});
}

// The platform controller's own ports; then what the LPC bridge forwards:
// the Super I/O's configuration pair and each UART it places (base..base+7
// while its logical device is active).
void AttachPlatformPorts(BoardParts& board) {
  board.bus.Attach(
      AddressSpace::kIo,
      {.range = Fixed(PORT_CMOS_INDEX, 2),
       .read = [&board](std::uint64_t offset, unsigned) -> std::uint64_t {
         return board.cmos.Read(static_cast<unsigned>(offset));
       },
       .write =
           [&board](std::uint64_t offset, unsigned, std::uint64_t value) {
             board.cmos.Write(static_cast<unsigned>(offset), static_cast<std::uint8_t>(value));
           },
       .name = [](std::uint64_t offset) -> std::string { return offset == 0 ? "CMOS index" : "CMOS data"; }});
  // Claiming the port keeps its accesses from being counted as undecoded and makes reads return 0
  // instead of all ones. The delay itself comes from the cost the bus charges for any port access.
  board.bus.Attach(AddressSpace::kIo, {.range = Fixed(PORT_DELAY, 1),
                                       .read = [](std::uint64_t, unsigned) -> std::uint64_t { return 0; },
                                       .write = [](std::uint64_t, unsigned, std::uint64_t) {},
                                       .name = [](std::uint64_t) -> std::string { return "the delay port"; }});
  // The decode registers are read on each call, so a guest's change to them applies from the next
  // access. The closure is copied into the configuration pair and both kinds of check stay
  // identical for the UARTs.
  auto forwarded = [&board](std::uint64_t port, unsigned) {
    const auto& lpc = board.lpcBridge.State();
    return LpcForwards(lpc.decodeRanges, lpc.decodeEnables, static_cast<std::uint16_t>(port));
  };
  board.bus.Attach(
      AddressSpace::kIo,
      {.range = Fixed(PORT_SUPER_IO_INDEX, 2),
       .decodes = forwarded,
       .read = [&board](std::uint64_t offset, unsigned) -> std::uint64_t {
         return board.superIo.Read(static_cast<unsigned>(offset));
       },
       .write =
           [&board](std::uint64_t offset, unsigned, std::uint64_t value) {
             board.superIo.Write(static_cast<unsigned>(offset), static_cast<std::uint8_t>(value));
           },
       .name = [](std::uint64_t offset) -> std::string { return offset == 0 ? "Super I/O index" : "Super I/O data"; }});
  // The list index doubles as the index into uarts, so the order of the logical devices must match
  // the order in which the constructor adds the UARTs.
  for (unsigned index = 0; index < kSuperIoUartLogicalDevice.size(); ++index) {
    const std::uint8_t device = kSuperIoUartLogicalDevice[index];
    Uart16550& uart = *board.uarts[index];
    board.bus.Attach(
        AddressSpace::kIo,
        {.range = [&board, device]() -> std::optional<MemoryRegion> {
           // Placement and forwarding must agree before a UART answers: one placed at 0x3F8 stays
           // silent while the LPC bridge forwards only 0x2F8. An inactive logical device has no
           // range at all.
           const auto placement = board.superIo.Placement(device);
           return placement.active ? std::optional<MemoryRegion>({placement.base, kUartRegisters}) : std::nullopt;
         },
         .decodes = forwarded,
         .read = [&board, &uart](std::uint64_t offset, unsigned) -> std::uint64_t {
           return ReadUart(board, uart, static_cast<unsigned>(offset));
         },
         .write =
             [&board, &uart](std::uint64_t offset, unsigned, std::uint64_t value) {
               uart.Write(static_cast<unsigned>(offset), static_cast<std::uint8_t>(value), board.clock.Now());
             },
         .name = [&board, device](std::uint64_t offset) -> std::string {
           const auto base = board.superIo.Placement(device).base;
           // The range is kUartRegisters long, so the offset always stays within the name table.
           return std::string(kUartRegisterNames[offset]) + " of the UART at " + HexAddress(base);
         }});
  }
}

// The window is absent until it has a base. It takes byte cycles, so a dword access becomes four
// separate calls on consecutive offsets.
void AttachRegisterWindow(BoardParts& board) {
  board.bus.Attach(AddressSpace::kMemory,
                   {.range = [&board]() -> std::optional<MemoryRegion> {
                      const auto base = board.registerWindow.WindowBase();
                      return base ? std::optional<MemoryRegion>({*base, kRegisterWindowSize}) : std::nullopt;
                    },
                    .read = [&board](std::uint64_t offset, unsigned) -> std::uint64_t {
                      return board.registerWindow.WindowReadByte(static_cast<std::uint32_t>(offset));
                    },
                    .write =
                        [&board](std::uint64_t offset, unsigned, std::uint64_t value) {
                          board.registerWindow.WindowWriteByte(static_cast<std::uint32_t>(offset),
                                                               static_cast<std::uint8_t>(value));
                        }});
}

}  // namespace

// Members are initialised in the order BoardParts declares them, which puts the clock ahead of the
// bus that refers to it. The body then creates the devices, registers their configuration
// functions, and only then attaches them, because the handlers capture this object and look
// devices up by reference. That capture is also why a board cannot be copied.
BoardParts::BoardParts(const BoardConfig& config)
    : clock(config.cost),
      eventDrivenWaits(config.cost.eventDrivenWaits),
      hostBridge({config.hostBridgeVendorId, config.hostBridgeDeviceId, config.hostBridgeRegisterFC}),
      lpcBridge({config.lpcVendorId, config.lpcDeviceId, config.lpcDecodeRanges, config.lpcDecodeEnables}),
      registerWindow({config.registerWindowVendorId, config.registerWindowDeviceId, config.registerWindowBar,
                      config.registerWindowDecodeRangesCopy, config.registerWindowDecodeEnablesCopy}),
      superIo(config.superIoUarts),
      cmos(config.cmos) {
  // The positions are used as kUartComA, kUartComB and kUartPci, so these two are always added and
  // the optional PCI UART comes after them.
  uarts.push_back(std::make_unique<Uart16550>(config.uarts[kUartComA]));
  uarts.push_back(std::make_unique<Uart16550>(config.uarts[kUartComB]));
  configSpace.AddFunction(0, 0, 0, &hostBridge);
  configSpace.AddFunction(0, LPC_DEVICE, LPC_FUNCTION, &lpcBridge);
  configSpace.AddFunction(0, LPC_DEVICE, WINDOW_FUNCTION, &registerWindow);
  // Each bridge is registered twice: for routing to the buses behind it, and as a function with
  // its own configuration registers. Holding them by unique_ptr keeps the registered addresses
  // valid as the vector grows.
  for (const auto& bridge : config.pci.bridges) {
    bridges.push_back(std::make_unique<PciToPciBridge>(bridge));
    configSpace.AddBridge(bridges.back().get(), bridge.location.bus, BehindBus(bridge));
    configSpace.AddFunction(bridge.location.bus, bridge.location.device, bridge.location.function,
                            bridges.back().get());
  }
  if (config.pci.serial) {
    const PciSerialConfig& serial = *config.pci.serial;
    pciSerial = std::make_unique<PciSerial>(serial);
    uarts.push_back(std::make_unique<Uart16550>(serial.uart));
    configSpace.AddFunction(serial.location.bus, serial.location.device, serial.location.function, pciSerial.get());
  }

  // Positive decode first: configuration cycles, signals, then the PCI
  // 16550, and the platform controller's subtractive side last.
  AttachConfigSpace(*this);
  AttachSignals(*this);
  AttachRegisterWindow(*this);
  // Both this UART and the Super I/O's are byte devices, so attachment order settles an overlap:
  // an I/O BAR placed over 0x3F8 wins there.
  if (config.pci.serial) {
    AttachPciSerial(*this, *config.pci.serial);
  }
  AttachPlatformPorts(*this);
}

}  // namespace qv::emu
