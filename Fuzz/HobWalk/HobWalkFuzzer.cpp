// The print-level service's HOB walk: PrintLevelConstructor over arbitrary
// HOB lists that end in an end HOB, on the firmware double.
//
// Input: a task-priority byte; the four CMOS bytes 0x7A..0x7D; a count of
// configuration-table entries (0..4) and one kind byte each; then HOB
// records until the input ends (at most 64), each a kind byte and its
// fields. The list built from them always ends in an end HOB and sits in an
// exactly sized heap block, so the walk can reach an end HOB inside the
// buffer and ASan sees any read beyond it.
//
// Every HOB follows the PI construction rules the walk may rely on: its
// HobLength is a multiple of 8 and at least 8, and a GUID-extension HOB is
// at least as long as its header (24 bytes). Within those rules the list is
// arbitrary: any types, GUID names near and far from the print-level name,
// any data sizes (also shorter than the 8 bytes the level is read from, so
// the read reaches into the next HOB), end HOBs in the middle.
//
// Properties: the constructor returns EFI_SUCCESS and installs the Debug
// Mask protocol; the level is that of the first print-level HOB before the
// first end HOB in the list of the first HOB-list configuration entry; else
// the CMOS bytes, read exactly when the task priority allows (four index
// writes and four data reads), or 0 and unsettled above TPL_CALLBACK.
#include <Guid/GenericVariable.h>
#include <Guid/HobList.h>
#include <Library/DebugPrintErrorLevelLib.h>
#include <Library/PrintLevelLib.h>
#include <Pi/PiHob.h>
#include <Protocol/DebugMask.h>
#include <Uefi.h>

#include "Fuzz/Support/ByteReader.h"
#include "Fuzz/Support/Finding.h"
#include "Kit/HostIoLib/HostBus.h"
#include "Library/PrintLevel/PrintLevelTestSeam.h"
#include "Tests/Support/FirmwareDouble/FakeFirmware.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using qv::fuzz::ByteReader;

constexpr std::size_t kMaxHobs = 64;
constexpr std::size_t kMaxConfigurationEntries = 4;
constexpr UINT32 kDecoyLevel = 0x0DEC0DE5;
constexpr std::uint16_t kCmosIndexPort = 0x70;
constexpr std::uint16_t kCmosDataPort = 0x71;

class CmosBus : public qv::host::Bus {
 public:
  std::uint8_t bytes[128] = {};
  std::uint64_t Read(qv::host::Space space, std::uint64_t address, unsigned width) override {
    if (space == qv::host::Space::Port && address == kCmosDataPort && width == 1) {
      return bytes[index_ & 0x7F];
    }
    return ~std::uint64_t{0} >> (64 - 8 * width);
  }
  void Write(qv::host::Space space, std::uint64_t address, unsigned width, std::uint64_t value) override {
    if (space == qv::host::Space::Port && address == kCmosIndexPort && width == 1) {
      index_ = static_cast<std::uint8_t>(value);
    }
  }

 private:
  std::uint8_t index_ = 0;
};

// An exactly sized, 8-byte aligned copy of a HOB list.
struct HobBuffer {
  explicit HobBuffer(const std::vector<std::uint8_t>& bytes)
      : data(static_cast<std::uint8_t*>(std::malloc(bytes.size()))) {
    std::memcpy(data, bytes.data(), bytes.size());
  }
  ~HobBuffer() { std::free(data); }
  HobBuffer(const HobBuffer&) = delete;
  HobBuffer& operator=(const HobBuffer&) = delete;
  std::uint8_t* data;
};

struct HobList {
  std::vector<std::uint8_t> bytes;
  std::optional<UINT32> level;  // what the walk must find
  bool ended = false;           // an end HOB has been written
};

void PutHeader(std::vector<std::uint8_t>& bytes, std::uint16_t type, std::uint16_t length) {
  EFI_HOB_GENERIC_HEADER header{type, length, 0};
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
  bytes.insert(bytes.end(), raw, raw + sizeof header);
}

EFI_GUID NameFor(ByteReader& input) {
  EFI_GUID name = gEfiGenericVariableGuid;
  switch (input.Below(4)) {
    case 0:
    case 1: break;  // the print-level HOB
    case 2:         // one bit away from it
      reinterpret_cast<std::uint8_t*>(&name)[input.Below(16)] ^= static_cast<std::uint8_t>(1u << input.Below(8));
      break;
    default: {
      auto raw = input.Bytes(sizeof name);
      std::memset(&name, 0, sizeof name);
      std::memcpy(&name, raw.data(), raw.size());
      break;
    }
  }
  return name;
}

void AppendHob(ByteReader& input, HobList& list) {
  std::size_t start = list.bytes.size();
  std::uint8_t kind = input.U8();
  if (kind % 8 < 3) {
    EFI_GUID name = NameFor(input);
    std::size_t dataSize = 8 * (input.U8() % 8);
    PutHeader(list.bytes, EFI_HOB_TYPE_GUID_EXTENSION,
              static_cast<std::uint16_t>(sizeof(EFI_HOB_GUID_TYPE) + dataSize));
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&name);
    list.bytes.insert(list.bytes.end(), raw, raw + sizeof name);
    auto data = input.Bytes(dataSize);
    list.bytes.insert(list.bytes.end(), data.begin(), data.end());
    list.bytes.resize(start + sizeof(EFI_HOB_GUID_TYPE) + dataSize, 0);
    if (!list.ended && !list.level && std::memcmp(&name, &gEfiGenericVariableGuid, sizeof name) == 0) {
      // Resolved once the whole list is built: the 8 bytes may lie in the next HOB.
      list.level = static_cast<UINT32>(start + sizeof(EFI_HOB_GUID_TYPE));
    }
    return;
  }
  std::uint16_t type = kind % 8 == 3 ? EFI_HOB_TYPE_END_OF_HOB_LIST : input.U16();
  if (type == EFI_HOB_TYPE_GUID_EXTENSION) {
    type = EFI_HOB_TYPE_UNUSED;  // GUID HOBs are built above, with their name
  }
  std::size_t length = 8 * (1 + input.U8() % 8);
  PutHeader(list.bytes, type, static_cast<std::uint16_t>(length));
  auto body = input.Bytes(length - sizeof(EFI_HOB_GENERIC_HEADER));
  list.bytes.insert(list.bytes.end(), body.begin(), body.end());
  list.bytes.resize(start + length, 0);
  if (type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
    list.ended = true;
  }
}

// list.level holds the offset of the level's bytes until this resolves it.
void Finish(HobList& list) {
  PutHeader(list.bytes, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  if (list.level) {
    UINT32 level;
    std::memcpy(&level, list.bytes.data() + *list.level, sizeof level);
    list.level = level;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv::fuzz::AbortOnTestFailures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader input(data, size);
  static constexpr EFI_TPL kTpls[] = {TPL_APPLICATION, TPL_APPLICATION, TPL_APPLICATION, TPL_APPLICATION,
                                      TPL_APPLICATION, TPL_CALLBACK,    TPL_NOTIFY,      TPL_HIGH_LEVEL};
  EFI_TPL tpl = kTpls[input.Below(8)];
  CmosBus cmos;
  for (std::size_t i = 0; i < 4; ++i) {
    cmos.bytes[0x7A + i] = input.U8();
  }
  UINT32 cmosLevel;
  std::memcpy(&cmosLevel, &cmos.bytes[0x7A], sizeof cmosLevel);

  std::vector<std::uint8_t> entryKinds(input.Below(kMaxConfigurationEntries + 1));
  for (std::uint8_t& kind : entryKinds) {
    kind = static_cast<std::uint8_t>(input.Below(4));
  }

  HobList list;
  for (std::size_t i = 0; i < kMaxHobs && !input.Empty(); ++i) {
    AppendHob(input, list);
  }
  Finish(list);
  HobBuffer hobs(list.bytes);

  std::vector<std::uint8_t> decoyBytes;
  PutHeader(decoyBytes, EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + 8);
  const auto* name = reinterpret_cast<const std::uint8_t*>(&gEfiGenericVariableGuid);
  decoyBytes.insert(decoyBytes.end(), name, name + sizeof(EFI_GUID));
  UINT64 decoyData = kDecoyLevel;
  const auto* decoyRaw = reinterpret_cast<const std::uint8_t*>(&decoyData);
  decoyBytes.insert(decoyBytes.end(), decoyRaw, decoyRaw + sizeof decoyData);
  PutHeader(decoyBytes, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  HobBuffer decoy(decoyBytes);

  // Entry kinds: 0 the list; 1 the HOB-list GUID with no table; 2 another
  // GUID pointing at the list; 3 the HOB-list GUID pointing at a decoy list.
  EFI_GUID otherGuid = gEfiHobListGuid;
  otherGuid.Data4[7] ^= 0x01;
  std::vector<EFI_CONFIGURATION_TABLE> entries;
  std::optional<std::optional<UINT32>> expectedFromHobs;  // set by the first HOB-list entry
  for (std::uint8_t kind : entryKinds) {
    EFI_CONFIGURATION_TABLE entry{kind == 2 ? otherGuid : gEfiHobListGuid, nullptr};
    if (kind == 0 || kind == 2) {
      entry.VendorTable = hobs.data;
    } else if (kind == 3) {
      entry.VendorTable = decoy.data;
    }
    if (kind != 2 && !expectedFromHobs) {
      expectedFromHobs = kind == 0 ? list.level : (kind == 3 ? std::optional<UINT32>(kDecoyLevel) : std::nullopt);
    }
    entries.push_back(entry);
  }
  std::optional<UINT32> hobLevel = expectedFromHobs ? *expectedFromHobs : std::nullopt;
  bool cmosRead = !hobLevel && tpl <= TPL_CALLBACK;
  UINT32 expected = hobLevel ? *hobLevel : (cmosRead ? cmosLevel : 0);

  PrintLevelResetForTest();
  {
    qv::test::FakeFirmware firmware;
    firmware.SetCurrentTpl(tpl);
    EFI_SYSTEM_TABLE* systemTable = firmware.SystemTable();
    std::vector<EFI_CONFIGURATION_TABLE> table(entries);  // exactly sized for ASan
    systemTable->NumberOfTableEntries = table.size();
    systemTable->ConfigurationTable = table.empty() ? nullptr : table.data();

    qv::host::ScopedBus bus(cmos);
    EFI_STATUS status = PrintLevelConstructor(firmware.ImageHandle(), systemTable);
    FUZZ_CHECK(status == EFI_SUCCESS, "PrintLevelConstructor returned 0x%llx", static_cast<unsigned long long>(status));

    auto* mask =
        static_cast<EFI_DEBUG_MASK_PROTOCOL*>(firmware.FindProtocol(firmware.ImageHandle(), gEfiDebugMaskProtocolGuid));
    FUZZ_CHECK(mask != nullptr, "Debug Mask protocol not installed on the image handle");
    UINTN level = ~UINTN{0};
    FUZZ_CHECK(mask->GetDebugMask(mask, &level) == EFI_SUCCESS && level == expected, "level 0x%llx, expected 0x%x (%s)",
               static_cast<unsigned long long>(level), expected,
               hobLevel ? "from a HOB" : (cmosRead ? "from CMOS" : "unsettled"));

    std::size_t accesses = qv::host::AccessLog().size();
    FUZZ_CHECK(accesses == (cmosRead ? 8u : 0u), "%zu port accesses, expected %u", accesses, cmosRead ? 8u : 0u);
    FUZZ_CHECK(GetDebugPrintErrorLevel() == expected, "query after the constructor changed the level");
    systemTable->ConfigurationTable = nullptr;
    systemTable->NumberOfTableEntries = 0;
  }
  PrintLevelResetForTest();
  return 0;
}
