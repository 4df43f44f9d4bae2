// The primary UART's register base: the fixed base, or, when the device
// list names a PCI path, the BAR of the PCI UART at its end. The PCI lookup
// is inline and called only under `if constexpr`, so a build with an empty
// list carries none of it.
#include <BuildSettings.h>
#include <Library/IoLib.h>
#include <Library/PciLib.h>

#include "Library/SerialConsole/SerialConsoleInternal.h"

// One record of PcdSerialPciDeviceInfo, 4 bytes little-endian.
typedef struct {
  UINT8     Device;      // bits 4:0; SERIAL_PCI_DEVICE_END closes the list
  UINT8     Function;    // bits 2:0
  UINT16    PmcsrOffset; // power-management control/status register, 0 for none
} SERIAL_PCI_DEVICE_ENTRY;

#define SERIAL_PCI_DEVICE_END         0xFF
#define SERIAL_PCI_DEVICE_ENTRY_SIZE  4

static_assert (sizeof (PcdSerialPciDeviceInfo) % SERIAL_PCI_DEVICE_ENTRY_SIZE == 0, "device list: 4-byte records");

// Number of records before the first end marker; the list must have one.
STATIC constexpr UINTN
CountPciDeviceEntries (
  VOID
  )
{
  UINTN  Index;

  for (Index = 0; Index < sizeof (PcdSerialPciDeviceInfo); Index += SERIAL_PCI_DEVICE_ENTRY_SIZE) {
    if (PcdSerialPciDeviceInfo[Index] == SERIAL_PCI_DEVICE_END) {
      return Index / SERIAL_PCI_DEVICE_ENTRY_SIZE;
    }
  }

  return MAX_UINTN;
}

STATIC constexpr UINTN  mPciDeviceCount = CountPciDeviceEntries ();
static_assert (mPciDeviceCount != MAX_UINTN, "device list: no end marker");

// Configuration space (PCI Local Bus 3.0, 6.1; PCI-to-PCI Bridge 1.2, 3.2).
#define PCI_COMMAND_OFFSET            0x04
#define PCI_BAR0_OFFSET               0x10
#define PCI_BAR_COUNT                 6
#define PCI_BRIDGE_SECONDARY_BUS      0x19
#define PCI_BRIDGE_SUBORDINATE_BUS    0x1A
#define PCI_BRIDGE_IO_BASE            0x1C
#define PCI_BRIDGE_IO_LIMIT           0x1D
#define PCI_BRIDGE_MEMORY_BASE        0x20
#define PCI_BRIDGE_MEMORY_LIMIT       0x22
#define PCI_BRIDGE_IO_BASE_UPPER16    0x30
#define PCI_BRIDGE_IO_LIMIT_UPPER16   0x32

#define PCI_COMMAND_IO_SPACE          0x0001
#define PCI_COMMAND_MEMORY_SPACE      0x0002
#define PCI_BAR_IO_SPACE              0x00000001u
#define PCI_BAR_MEMORY_MASK           0xFFFFFFF0u
#define PCI_BAR_IO_MASK               0xFFFFFFF8u
#define PCI_BRIDGE_MEMORY_WINDOW_MASK 0xFFF0  // address bits 31:20 in bits 15:4
#define PCI_BRIDGE_IO_32BIT           0x01    // I/O window has upper 16 address bits
#define PCI_BRIDGE_IO_WINDOW_SHIFT    4       // address bits 15:12 in bits 7:4

// PCI Bus Power Management 1.2, 3.2.4: PowerState field of PMCSR.
#define PCI_PMCSR_POWER_STATE_MASK    0x0003
#define PCI_PMCSR_POWER_STATE_D0      0x0000

// A function back in D0 may not be accessed before its recovery time: 10 ms
// from D3hot, the longest (PCI Bus Power Management 1.2, 5.6.1). Reads of
// the legacy delay port take about 1 us each.
#define PCI_POWER_RECOVERY_DELAY_PORT   0x84
#define PCI_POWER_RECOVERY_DELAY_READS  10000

// The root bus decodes all of memory below 4 GiB and all of I/O space,
// expressed in the bridge window formats.
#define ROOT_MEMORY_WINDOW_BASE   0x0000
#define ROOT_MEMORY_WINDOW_LIMIT  0xFFF0
#define ROOT_IO_WINDOW_BASE       0x0
#define ROOT_IO_WINDOW_LIMIT      0xF

STATIC constexpr UINT16  mPciDecodeEnable = PcdSerialUseMmio ? PCI_COMMAND_MEMORY_SPACE : PCI_COMMAND_IO_SPACE;

inline SERIAL_PCI_DEVICE_ENTRY
SerialPciDeviceEntry (
  IN UINTN  Index
  )
{
  SERIAL_PCI_DEVICE_ENTRY  Entry;
  CONST UINT8              *Record;

  Record            = &PcdSerialPciDeviceInfo[Index * SERIAL_PCI_DEVICE_ENTRY_SIZE];
  Entry.Device      = Record[0];
  Entry.Function    = Record[1];
  Entry.PmcsrOffset = (UINT16)(Record[2] | (Record[3] << 8));
  return Entry;
}

inline UINTN
SerialPciAddress (
  IN UINT8                    Bus,
  IN SERIAL_PCI_DEVICE_ENTRY  Entry,
  IN UINTN                    Register
  )
{
  return PCI_LIB_ADDRESS (Bus, Entry.Device, Entry.Function, Register);
}

// Brings a device whose PMCSR shows a low-power state to D0 and waits out
// its recovery time, so that what is read or written next reaches it. A
// function whose No_Soft_Reset bit is clear comes back from D3hot with its
// configuration reset, so this comes before anything else the lookup reads
// or writes in it. TRUE when the power state changed.
inline BOOLEAN
SetPciDevicePowerStateD0 (
  IN UINT8                    Bus,
  IN SERIAL_PCI_DEVICE_ENTRY  Entry
  )
{
  UINTN  PmcsrAddress;
  UINTN  Count;

  if (Entry.PmcsrOffset == 0) {
    return FALSE;
  }

  PmcsrAddress = SerialPciAddress (Bus, Entry, Entry.PmcsrOffset);
  if ((PciRead16 (PmcsrAddress) & PCI_PMCSR_POWER_STATE_MASK) == PCI_PMCSR_POWER_STATE_D0) {
    return FALSE;
  }

  PciAnd16 (PmcsrAddress, (UINT16)~PCI_PMCSR_POWER_STATE_MASK);
  for (Count = 0; Count < PCI_POWER_RECOVERY_DELAY_READS; Count++) {
    IoRead8 (PCI_POWER_RECOVERY_DELAY_PORT);
  }

  return TRUE;
}

// An I/O window register pair (base or limit) in units of 4 KiB: the byte
// register holds address bits 15:12, and the upper word bits 31:16 when the
// bridge decodes 32-bit I/O addresses.
inline UINT32
ReadBridgeIoWindow (
  IN UINTN  ByteAddress,
  IN UINTN  Upper16Address
  )
{
  UINT32  Window;

  Window = PciRead8 (ByteAddress);
  if ((Window & PCI_BRIDGE_IO_32BIT) == 0) {
    return Window >> PCI_BRIDGE_IO_WINDOW_SHIFT;
  }

  return ((UINT32)PciRead16 (Upper16Address) << PCI_BRIDGE_IO_WINDOW_SHIFT) | (Window >> PCI_BRIDGE_IO_WINDOW_SHIFT);
}

// Uses a programmed BAR, or programs an empty one with Value. Returns the
// masked base.
inline UINT32
UpdatePciBar32 (
  IN UINTN   Address,
  IN UINT32  Value,
  IN UINT32  Mask
  )
{
  UINT32  Bar;

  Bar = PciRead32 (Address) & Mask;
  if (Bar != 0) {
    return Bar;
  }

  Bar = Value & Mask;
  PciWrite32 (Address, Bar);
  return Bar;
}

// Follows the bridges of the device list from bus 0 to the UART, bringing
// each function to D0 before it is read, checks that each bridge's window
// nests in its parent's, turns the bridges' decoding on, and only then
// programs the UART's BAR, checks its base against the innermost window and
// writes FCR, so that both the BAR and FCR reach a powered, reachable
// function. 0 on any failure.
inline UINTN
FindPciSerialRegisterBase (
  VOID
  )
{
  SERIAL_PCI_DEVICE_ENTRY  Entry;
  UINT8                    Bus;
  UINT8                    SecondaryBus;
  UINT8                    SubordinateBus;
  UINT32                   ParentBase;
  UINT32                   ParentLimit;
  UINT32                   WindowBase;
  UINT32                   WindowLimit;
  UINTN                    Index;
  UINTN                    BarIndex;
  UINTN                    BarAddress;
  UINT32                   Bar;
  UINT32                   BarMask;
  UINT32                   Base;
  UINT32                   BaseInWindowUnits;
  BOOLEAN                  PowerChanged;
  SERIAL_PCI_DEVICE_ENTRY  BridgeEntry;
  UINT8                    BridgeBus;

  Bus = 0;
  if constexpr (PcdSerialUseMmio) {
    ParentBase  = ROOT_MEMORY_WINDOW_BASE;
    ParentLimit = ROOT_MEMORY_WINDOW_LIMIT;
  } else {
    ParentBase  = ROOT_IO_WINDOW_BASE;
    ParentLimit = ROOT_IO_WINDOW_LIMIT;
  }

  // Every record but the last names a bridge.
  for (Index = 0; Index + 1 < mPciDeviceCount; Index++) {
    Entry = SerialPciDeviceEntry (Index);
    SetPciDevicePowerStateD0 (Bus, Entry);
    SecondaryBus   = PciRead8 (SerialPciAddress (Bus, Entry, PCI_BRIDGE_SECONDARY_BUS));
    SubordinateBus = PciRead8 (SerialPciAddress (Bus, Entry, PCI_BRIDGE_SUBORDINATE_BUS));
    if ((SecondaryBus == 0) || (SecondaryBus > SubordinateBus)) {
      return 0;
    }

    if constexpr (PcdSerialUseMmio) {
      WindowLimit = PciRead16 (SerialPciAddress (Bus, Entry, PCI_BRIDGE_MEMORY_LIMIT)) & PCI_BRIDGE_MEMORY_WINDOW_MASK;
      WindowBase  = PciRead16 (SerialPciAddress (Bus, Entry, PCI_BRIDGE_MEMORY_BASE)) & PCI_BRIDGE_MEMORY_WINDOW_MASK;
    } else {
      WindowLimit = ReadBridgeIoWindow (
                      SerialPciAddress (Bus, Entry, PCI_BRIDGE_IO_LIMIT),
                      SerialPciAddress (Bus, Entry, PCI_BRIDGE_IO_LIMIT_UPPER16)
                      );
      WindowBase = ReadBridgeIoWindow (
                     SerialPciAddress (Bus, Entry, PCI_BRIDGE_IO_BASE),
                     SerialPciAddress (Bus, Entry, PCI_BRIDGE_IO_BASE_UPPER16)
                     );
    }

    // A closed window, or one reaching outside the parent's, forwards
    // nothing the parent would pass on.
    if ((WindowLimit < WindowBase) || (WindowBase < ParentBase) || (WindowBase > ParentLimit) || (WindowLimit > ParentLimit)) {
      return 0;
    }

    ParentBase  = WindowBase;
    ParentLimit = WindowLimit;
    Bus         = SecondaryBus;
  }

  // The UART: the first BAR of the register space in use.
  Entry        = SerialPciDeviceEntry (Index);
  PowerChanged = SetPciDevicePowerStateD0 (Bus, Entry);
  BarMask      = 0;
  for (BarIndex = 0; BarIndex < PCI_BAR_COUNT; BarIndex++) {
    BarAddress = SerialPciAddress (Bus, Entry, PCI_BAR0_OFFSET + BarIndex * 4);
    Bar        = PciRead32 (BarAddress);
    if constexpr (PcdSerialUseMmio) {
      if ((Bar & PCI_BAR_IO_SPACE) == 0) {
        BarMask = PCI_BAR_MEMORY_MASK;
        break;
      }
    } else {
      if ((Bar & PCI_BAR_IO_SPACE) != 0) {
        BarMask = PCI_BAR_IO_MASK;
        break;
      }
    }
  }

  if (BarMask == 0) {
    return 0;
  }

  // Cycles to the UART's registers pass every bridge from here on.
  BridgeBus = 0;
  for (Index = 0; Index + 1 < mPciDeviceCount; Index++) {
    BridgeEntry = SerialPciDeviceEntry (Index);
    PciOr16 (SerialPciAddress (BridgeBus, BridgeEntry, PCI_COMMAND_OFFSET), mPciDecodeEnable);
    BridgeBus = PciRead8 (SerialPciAddress (BridgeBus, BridgeEntry, PCI_BRIDGE_SECONDARY_BUS));
  }

  Base = UpdatePciBar32 (BarAddress, (UINT32)PcdSerialRegisterBase, BarMask);

  // The base must lie inside the innermost bridge window.
  if constexpr (PcdSerialUseMmio) {
    BaseInWindowUnits = (Base >> 16) & PCI_BRIDGE_MEMORY_WINDOW_MASK;
  } else {
    BaseInWindowUnits = Base >> 12;
  }

  if ((BaseInWindowUnits < ParentBase) || (BaseInWindowUnits > ParentLimit)) {
    return 0;
  }

  PciOr16 (SerialPciAddress (Bus, Entry, PCI_COMMAND_OFFSET), mPciDecodeEnable);
  if (PowerChanged) {
    // A function coming back from D3hot may have lost its register
    // contents (PCI Bus Power Management 1.2, 5.4.1): turn the FIFOs on again.
    SerialRegisterWrite (Base, SERIAL_REGISTER_FCR, (UINT8)(PcdSerialFifoControl & (FCR_FIFO_ENABLE | FCR_FIFO64)));
  }

  return Base;
}

UINTN
EFIAPI
FindSerialRegisterBase (
  VOID
  )
{
  if constexpr (PcdSerialPciDeviceInfo[0] == SERIAL_PCI_DEVICE_END) {
    return (UINTN)PcdSerialRegisterBase;
  } else {
    return FindPciSerialRegisterBase ();
  }
}
