/*
 * Hands the machine to a Linux kernel in two stages. PrepareLinuxBoot runs before the scenario: it
 * checks the kernel, puts the kernel, initrd and command line at their final addresses, and leaves
 * BootLinux as the completion hook. BootLinux runs once the report is complete: it builds the ACPI
 * tables and boot_params and jumps to the kernel. What the second stage needs from the first
 * passes through mPlan, mRam and the fixed addresses below 64 MiB, so nothing may write to those
 * places in between.
 */
#include "LinuxBoot.h"

#include <IndustryStandard/Acpi.h>

#include "BootMemoryMap.h"
#include "Bytes.h"
#include "Console.h"
#include "Firmware.h"
#include "OsTables.h"
#include "Paging.h"
#include "Platform.h"
#include "Port.h"

extern "C" [[noreturn]] void EnterLinux64(uint64_t entry, uint64_t bootParams);

namespace qv::firmware {

namespace {

// Where the kernel runs: above the image (16 MiB), its stack (33 MiB) and
// the modules QEMU placed after the firmware, aligned for any
// kernel_alignment up to 64 MiB.
constexpr uint64_t kKernelLoad = 0x4000000;
// What the kernel is handed lies in the 2 MiB below it, which the image
// and the firmware do not use: boot_params, the command line, and the ACPI
// table set, whose pages the memory map keeps.
constexpr uint64_t kBootParams = 0x3E00000;
// One page after boot_params. The text may grow up to kOsTables: 0x3E10000 - 0x3E01000 = 0xF000
// bytes, its terminator included (kCommandLineMax).
constexpr uint64_t kCommandLine = kBootParams + 0x1000;
constexpr uint64_t kOsTables = kBootParams + 0x10000;
// 0x4000000 - 0x3E10000 = 0x1F0000 bytes, the limit given to BuildOsTables so that the tables
// cannot run into the kernel.
constexpr uint64_t kOsTableArea = kKernelLoad - kOsTables;
constexpr uint64_t kLargePage = 0x200000;
constexpr uint64_t kSector = 512;
constexpr uint64_t kEntryOffset = 0x200;  // the 64-bit entry, from the load address

// The setup header (boot.rst, "The Real-Mode Kernel Header"), as offsets
// into the kernel file and into boot_params alike.
constexpr uint64_t kSetupSects = 0x1F1;
constexpr uint64_t kBootFlag = 0x1FE;
constexpr uint64_t kJump = 0x200;  // its second byte gives the header's end
constexpr uint64_t kHeaderMagic = 0x202;
constexpr uint64_t kVersion = 0x206;
constexpr uint64_t kTypeOfLoader = 0x210;
constexpr uint64_t kRamdiskImage = 0x218;
constexpr uint64_t kRamdiskSize = 0x21C;
constexpr uint64_t kCmdLinePtr = 0x228;
constexpr uint64_t kInitrdAddrMax = 0x22C;
constexpr uint64_t kKernelAlignment = 0x230;
constexpr uint64_t kRelocatableKernel = 0x234;
constexpr uint64_t kXLoadFlags = 0x236;
constexpr uint64_t kCmdlineSize = 0x238;
constexpr uint64_t kInitSize = 0x260;
constexpr uint16_t kBootFlagValue = 0xAA55;
constexpr uint32_t kHeaderMagicValue = 0x53726448;  // "HdrS"
// 2.15: boot_params.acpi_rsdp_addr is read (2.14 is not to be trusted, boot.rst).
constexpr uint16_t kMinimumVersion = 0x020F;
constexpr uint16_t kXlfKernel64 = 1u << 0;
constexpr uint8_t kLoaderUndefined = 0xFF;
constexpr uint64_t kHeaderCopy = 0x400;  // the boot sector and the first setup sector hold the whole header

// boot_params (Documentation/x86/zero-page.rst).
constexpr uint64_t kAcpiRsdpAddr = 0x070;
constexpr uint64_t kExtRamdiskImage = 0x0C0;
constexpr uint64_t kExtRamdiskSize = 0x0C4;
constexpr uint64_t kExtCmdLinePtr = 0x0C8;
constexpr uint64_t kE820Entries = 0x1E8;
constexpr uint64_t kE820Table = 0x2D0;
// The table has to stay inside the boot_params page, and its count in one byte: 0x2D0 + 128 * 20 =
// 0xCD0, below 0x1000.
constexpr uint32_t kE820Max = 128;
constexpr uint64_t kE820EntrySize = 20;

constexpr uint32_t kMaxRanges = 64;
constexpr uint64_t kCommandLineMax = kOsTables - kCommandLine;

// Where the RSDP may lie (ACPI 6.5, 5.2.5.1): the first KiB of the EBDA,
// whose segment the BIOS data area holds at 0x40E, and 0xE0000..0xFFFFF.
constexpr uint64_t kEbdaSegmentPointer = 0x40E;
constexpr uint64_t kBiosAreaStart = 0xE0000;
constexpr uint64_t kBiosAreaEnd = 0x100000;

// What PrepareLinuxBoot works out and BootLinux later reads. The header is a copy, so that the
// second stage does not go back to the kernel's module.
struct Plan {
  uint8_t header[kHeaderCopy];
  uint64_t kernelBytes;  // the protected-mode part, at kKernelLoad
  uint64_t initrd;
  uint64_t initrdBytes;
};

Plan mPlan;
// The loader's memory map, copied out of the loader's own memory because it is needed again in
// BootLinux, after the image has run.
MemoryRange mRam[kMaxRanges];
uint32_t mRamCount;
// mRam with the ACPI tables' pages carved out, as the kernel is to see it.
MemoryRange mBootMap[kE820Max];

uint8_t* Physical(uint64_t address) { return reinterpret_cast<uint8_t*>(address); }

// Goes through a byte copy because the fields read with it may be unaligned: an XSDT's 8-byte
// entries, for one, start at offset 36.
template <typename T>
T Read(const uint8_t* bytes, uint64_t offset) {
  T value;
  CopyBytes(&value, bytes + offset, sizeof value);
  return value;
}

template <typename T>
void Write(uint8_t* bytes, uint64_t offset, T value) {
  CopyBytes(bytes + offset, &value, sizeof value);
}

// `alignment` must be a power of two, since the mask relies on it: AlignUp(0x7234000, 0x200000) is
// 0x7400000.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Fills mRam from the loader's map, up to kMaxRanges entries, leaving out those of zero length.
// False when the loader gave no map or no entry was kept.
bool KeepMemoryMap(const MultibootInfo& info) {
  if ((info.flags & kMultibootInfoMemoryMap) == 0) {
    return false;
  }
  uint64_t at = info.mmapAddr;
  uint64_t end = at + info.mmapLength;
  mRamCount = 0;
  while (at + sizeof(MultibootMemoryEntry) <= end && mRamCount < kMaxRanges) {
    const auto* entry = reinterpret_cast<const MultibootMemoryEntry*>(at);
    if (entry->length != 0) {
      mRam[mRamCount++] = MemoryRange{entry->base, entry->length, entry->type};
    }
    // `size` does not count itself, so a usual entry with size 20 is 24 bytes from the next.
    at += uint64_t{entry->size} + sizeof entry->size;
  }
  return mRamCount != 0;
}

// Null for a kernel that can be used, else the reason it cannot. The size test has to come first:
// it covers the header fields read after it.
const char* CheckKernel(const uint8_t* kernel, uint64_t size) {
  if (size < kHeaderCopy || Read<uint16_t>(kernel, kBootFlag) != kBootFlagValue ||
      Read<uint32_t>(kernel, kHeaderMagic) != kHeaderMagicValue) {
    return "the kernel is not a bzImage (no setup header)";
  }
  if (Read<uint16_t>(kernel, kVersion) < kMinimumVersion) {
    return "the kernel's boot protocol is older than 2.15 (it may not read acpi_rsdp_addr)";
  }
  if ((Read<uint16_t>(kernel, kXLoadFlags) & kXlfKernel64) == 0) {
    return "the kernel has no 64-bit entry";
  }
  if (kernel[kRelocatableKernel] == 0) {
    return "the kernel is not relocatable";
  }
  uint32_t alignment = Read<uint32_t>(kernel, kKernelAlignment);
  // Zero is tested first, as it would otherwise be a division by zero.
  if (alignment == 0 || kKernelLoad % alignment != 0) {
    return "the kernel's alignment does not divide its load address";
  }
  // In the boot protocol a count of 0 stands for 4. The boot sector comes on top: a count of 27
  // puts the protected-mode part at 28 * 512 = 14336, and the file must be longer than that.
  uint64_t setupSects = kernel[kSetupSects] != 0 ? kernel[kSetupSects] : 4;
  if ((setupSects + 1) * kSector >= size) {
    return "the kernel has no protected-mode part";
  }
  return nullptr;
}

void MoveModule(uint64_t destination, const MultibootModule& module) {
  CopyBytes(reinterpret_cast<void*>(destination), reinterpret_cast<const void*>(uint64_t{module.modStart}),
            module.modEnd - module.modStart);
}

// The first valid RSDP on a 16-byte step from `start`, or null. The signature alone could be
// chance data, so the checksum of the ACPI 1.0 part must hold too, and from revision 2 on also the
// one over the full length.
const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* ScanForRsdp(uint64_t start, uint64_t end) {
  for (uint64_t at = start; at + sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER) <= end; at += 16) {
    const auto* rsdp = reinterpret_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(at);
    if (rsdp->Signature != EFI_ACPI_ROOT_POINTER_SIGNATURE ||
        AcpiChecksumFor(reinterpret_cast<const uint8_t*>(at), EFI_ACPI_ROOT_POINTER_V1_LENGTH) != 0) {
      continue;
    }
    if (rsdp->Revision >= 2 && (rsdp->Length < sizeof *rsdp ||
                                AcpiChecksumFor(reinterpret_cast<const uint8_t*>(at), rsdp->Length) != 0)) {
      continue;
    }
    return rsdp;
  }
  return nullptr;
}

const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* FindPlatformRsdp() {
  // The BIOS data area holds a real-mode segment, hence the shift: 0x9FC0 becomes 0x9FC00. A value
  // outside 0x80000..0x9FFFF, such as 0 where no EBDA was set up, skips that scan.
  uint64_t ebda = uint64_t{*reinterpret_cast<const volatile uint16_t*>(kEbdaSegmentPointer)} << 4;
  if (ebda >= 0x80000 && ebda < 0xA0000) {
    if (const auto* rsdp = ScanForRsdp(ebda, ebda + 1024)) {
      return rsdp;
    }
  }
  return ScanForRsdp(kBiosAreaStart, kBiosAreaEnd);
}

// The platform's root table entries (its XSDT when it has one, else its
// RSDT); none when there is no RSDP.
uint32_t PlatformTables(PlatformRoot* root, uint64_t* entries, uint32_t capacity) {
  // Without a platform root, the set is the firmware's own.
  static constexpr uint8_t kOwnOemId[6] = {'Q', 'V', 'L', 'N', ' ', ' '};
  CopyBytes(root->oemId, kOwnOemId, sizeof root->oemId);
  root->oemTableId = 0x2020202057465651ull;  // "QVFW    "
  root->oemRevision = 1;
  const auto* rsdp = FindPlatformRsdp();
  if (rsdp == nullptr) {
    return 0;
  }
  CopyBytes(root->oemId, rsdp->OemId, sizeof root->oemId);
  // Revision 2 alone is not enough: with a null XSDT address the RSDT and its 4-byte entries are
  // used.
  bool extended = rsdp->Revision >= 2 && rsdp->XsdtAddress != 0;
  uint64_t address = extended ? rsdp->XsdtAddress : rsdp->RsdtAddress;
  uint64_t entrySize = extended ? 8 : 4;
  const auto* header = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(address);
  // The null test must stay in front, as the header is first read in the next operand.
  if (address == 0 || header->Signature != (extended ? EFI_ACPI_XSDT_SIGNATURE : EFI_ACPI_RSDT_SIGNATURE) ||
      header->Length < sizeof *header) {
    return 0;
  }
  root->oemTableId = header->OemTableId;
  root->oemRevision = header->OemRevision;
  uint32_t count = 0;
  // `at` starts behind the 36-byte table header: an XSDT of length 76 yields (76 - 36) / 8 = 5
  // entries. A partial entry at the end is ignored, and so is what exceeds `capacity`.
  for (uint64_t at = sizeof *header; at + entrySize <= header->Length && count < capacity; at += entrySize) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(address);
    entries[count++] = extended ? Read<uint64_t>(bytes, at) : Read<uint32_t>(bytes, at);
  }
  return count;
}

// For failures after the report is complete: the reason goes to the debug console as a line of its
// own behind the Linux error prefix, and the run ends with kFirmwareError.
[[noreturn]] void HandOffFailed(const char* why) {
  DebugConsoleSink(contract::kLinuxErrorPrefix, TextLength(contract::kLinuxErrorPrefix), why, TextLength(why));
  DebugConsoleSink("\n", 1, nullptr, 0);
  ExitMachine(ExitCode::kFirmwareError);
}

// Runs once the report is complete: the tables, the memory map and
// boot_params, then the kernel's 64-bit entry.
[[noreturn]] void BootLinux() {
  RestoreIdentityMap();  // the guard pages and section protections were the image's
  RestorePciExpressWindow();

  PlatformRoot root;
  uint64_t platform[128];
  uint32_t platformCount = PlatformTables(&root, platform, 128);
  // BuildOsTables takes an array, so the installed tables are gathered here; static keeps the
  // array off the stack.
  static InstalledTable installed[kMaxInstalledTables];
  uint32_t installedCount = InstalledTableCount();
  for (uint32_t i = 0; i < installedCount; ++i) {
    installed[i] = InstalledTableAt(i);
  }
  OsTableSet set;
  const char* why = nullptr;
  if (!BuildOsTables(root, platform, platformCount, installed, installedCount, Physical(kOsTables), kOsTableArea, &set,
                     &why)) {
    HandOffFailed(why);
  }

  uint8_t* params = Physical(kBootParams);
  // The boot protocol wants fields the loader does not set to be zero, so the page is cleared
  // before anything goes in.
  SetBytes(params, 0, 4096);
  // The jump at 0x200 is two bytes long and its second byte is the distance past it: 0x6A gives
  // 0x202 + 0x6A = 0x26C. Even 0xFF ends at 0x301, inside the 0x400 bytes kept in mPlan.
  uint64_t headerEnd = kJump + 2 + mPlan.header[kJump + 1];
  CopyBytes(params + kSetupSects, mPlan.header + kSetupSects, headerEnd - kSetupSects);
  // The loader's own fields lie within the copied header, so they must be written after the copy
  // or it would overwrite them.
  params[kTypeOfLoader] = kLoaderUndefined;
  Write<uint32_t>(params, kRamdiskImage, static_cast<uint32_t>(mPlan.initrd));
  Write<uint32_t>(params, kRamdiskSize, static_cast<uint32_t>(mPlan.initrdBytes));
  // The fields in the header are 32 bits wide; these take the upper halves.
  Write<uint32_t>(params, kExtRamdiskImage, static_cast<uint32_t>(mPlan.initrd >> 32));
  Write<uint32_t>(params, kExtRamdiskSize, static_cast<uint32_t>(mPlan.initrdBytes >> 32));
  Write<uint32_t>(params, kCmdLinePtr, static_cast<uint32_t>(kCommandLine));
  Write<uint32_t>(params, kExtCmdLinePtr, static_cast<uint32_t>(kCommandLine >> 32));
  Write<uint64_t>(params, kAcpiRsdpAddr, set.rsdp);

  // Whole pages are kept: tables ending at 0x3E12345 are rounded up to 0x3E13000, which keeps
  // 0x3000 bytes.
  uint64_t keep = AlignUp(set.end, 4096) - kOsTables;
  uint32_t ranges = CarveMemoryRange(mRam, mRamCount, kOsTables, keep, kRangeAcpi, mBootMap, kE820Max);
  if (ranges == 0) {
    HandOffFailed("the memory map has no room for the ACPI tables");
  }
  params[kE820Entries] = static_cast<uint8_t>(ranges);
  for (uint32_t i = 0; i < ranges; ++i) {
    // Entries are packed at 20 bytes, so the second starts at 0x2D0 + 20 = 0x2E4 and its 64-bit
    // fields are unaligned; Write copes with that.
    uint8_t* entry = params + kE820Table + i * kE820EntrySize;
    Write<uint64_t>(entry, 0, mBootMap[i].base);
    Write<uint64_t>(entry, 8, mBootMap[i].length);
    Write<uint32_t>(entry, 16, mBootMap[i].type);
  }
  EnterLinux64(kKernelLoad + kEntryOffset, kBootParams);
}

}  // namespace

// `modules` points at the kernel, with the initrd and the command line behind it; the caller has
// stepped over the scenario. All checks come before the first copy, so on false no module has been
// moved and no hook set.
bool PrepareLinuxBoot(const MultibootInfo& info, const MultibootModule* modules, const char** why) {
  const MultibootModule& kernelModule = modules[0];
  const MultibootModule& initrdModule = modules[1];
  const MultibootModule& commandModule = modules[2];
  if (!KeepMemoryMap(info)) {
    *why = "the boot loader gave no memory map";
    return false;
  }
  const auto* kernel = reinterpret_cast<const uint8_t*>(uint64_t{kernelModule.modStart});
  uint64_t kernelSize = kernelModule.modEnd - kernelModule.modStart;
  if ((*why = CheckKernel(kernel, kernelSize)) != nullptr) {
    return false;
  }
  for (uint32_t i = 0; i < 3; ++i) {
    if (modules[i].modEnd < modules[i].modStart) {
      *why = "a module ends before it starts";
      return false;
    }
  }
  CopyBytes(mPlan.header, kernel, kHeaderCopy);
  uint64_t setupSects = kernel[kSetupSects] != 0 ? kernel[kSetupSects] : 4;
  uint64_t protectedStart = (setupSects + 1) * kSector;
  mPlan.kernelBytes = kernelSize - protectedStart;
  uint64_t initSize = Read<uint32_t>(kernel, kInitSize);
  // init_size is the memory the kernel needs from its load address while it unpacks itself, often
  // more than its file holds. With an init_size of 0x3234000 the span ends at 0x7234000 and the
  // initrd goes to 0x7400000, out of the kernel's way.
  uint64_t kernelSpan = initSize > mPlan.kernelBytes ? initSize : mPlan.kernelBytes;
  mPlan.initrd = AlignUp(kKernelLoad + kernelSpan, kLargePage);
  mPlan.initrdBytes = initrdModule.modEnd - initrdModule.modStart;
  // The highest address the initrd's last byte may have, hence the - 1 in the test below.
  uint64_t initrdMax = Read<uint32_t>(kernel, kInitrdAddrMax);
  if (!InsideMemory(mRam, mRamCount, kKernelLoad, kernelSpan) ||
      !InsideMemory(mRam, mRamCount, mPlan.initrd, mPlan.initrdBytes) ||
      mPlan.initrd + mPlan.initrdBytes - 1 > initrdMax) {
    *why = "the machine's memory cannot hold the kernel and its initrd from 64 MiB";
    return false;
  }
  if (!InsideMemory(mRam, mRamCount, kBootParams, kKernelLoad - kBootParams)) {
    *why = "the memory map has no RAM below 64 MiB for the kernel's tables";
    return false;
  }

  uint64_t commandBytes = commandModule.modEnd - commandModule.modStart;
  uint64_t commandMax = Read<uint32_t>(kernel, kCmdlineSize);
  // The two limits differ: cmdline_size leaves out the terminator, so a text of just that length
  // passes, while kCommandLineMax has to hold the terminator as well.
  if (commandBytes >= kCommandLineMax || commandBytes > commandMax) {
    *why = "the kernel command line is longer than the kernel takes";
    return false;
  }
  // The copies below write from 0x3E01000 up. A module reaching there could be overwritten before
  // it is itself copied.
  for (uint32_t i = 0; i < 3; ++i) {
    if (modules[i].modEnd > kBootParams) {
      *why = "the modules reach past 62 MiB, where the kernel's tables go";
      return false;
    }
  }
  char* commandLine = reinterpret_cast<char*>(Physical(kCommandLine));
  CopyBytes(commandLine, reinterpret_cast<const void*>(uint64_t{commandModule.modStart}), commandBytes);
  // A text file usually ends in a newline, which is not part of the command line: "quiet\n"
  // shrinks from 6 bytes to 5. An empty module leaves just the terminator.
  while (commandBytes > 0 && (commandLine[commandBytes - 1] == '\n' || commandLine[commandBytes - 1] == '\0')) {
    --commandBytes;
  }
  commandLine[commandBytes] = '\0';

  // The initrd first: it lies above the kernel's module, which its copy
  // then cannot reach; the kernel's copy goes below the initrd's.
  MoveModule(mPlan.initrd, initrdModule);
  CopyBytes(reinterpret_cast<void*>(kKernelLoad), kernel + protectedStart, mPlan.kernelBytes);
  // Set last, when all that BootLinux relies on is in place.
  SetCompletionHook(BootLinux);
  return true;
}

}  // namespace qv::firmware
