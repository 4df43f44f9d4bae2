// A driver that commits one memory-safety fault, chosen at run time by the
// Config Database token kFaultToken, for the guard-page tests. Built by the
// image toolchain like the shipped driver; each fault is one plain access
// so the guards catch it at that instruction; "line:" comments mark the
// statements the tests expect a fault's source line to name.
#include <Uefi.h>

#include <Guid/HobList.h>
#include <Protocol/ConfigDatabase.h>

#include "FaultKinds.h"

namespace {

constexpr UINTN kBufferSize = 24;  // a multiple of 8: it ends exactly at its page's end

// A configuration table entry of its own.
EFI_GUID mOwnTableGuid = {0x6A0F2E57, 0x93B1, 0x4C2D, {0x8E, 0x04, 0x5B, 0x7A, 0x19, 0xC3, 0xD2, 0x61}};

// Executable bytes (RET) in the data section, for execute-from-data.
UINT8 mDataCode[16] = {0xC3};
// Read-only data (merged into the code section, so its pages are r-x).
const UINT8 kReadOnly[16] = {0x5A};

struct Record {
  UINT64 first, second, third;
};

EFI_BOOT_SERVICES* gBoot;
EFI_SYSTEM_TABLE* gSystem;

UINT64 Recurse(UINT64 depth);
// Absolute addresses, read at run time: they give the image its base
// relocations, so the firmware can load it anywhere.
UINT8* volatile mDataCodeAddress = mDataCode;
UINT64 (*volatile mCodeAddress)(UINT64) = &Recurse;
const UINT8* volatile mReadOnlyAddress = kReadOnly;
Record* volatile mNoRecord = nullptr;
volatile UINT8* volatile mFrameSeen;  // the large frame escapes, so all of it is kept

UINT8* Allocate(UINTN size) {
  VOID* buffer = nullptr;
  if (gBoot->AllocatePool(EfiBootServicesData, size, &buffer) != EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<UINT8*>(buffer);
}

UINT8* AllocatePages(UINTN pages) {
  EFI_PHYSICAL_ADDRESS memory = 0;
  if (gBoot->AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, &memory) != EFI_SUCCESS) {
    return nullptr;
  }
  return reinterpret_cast<UINT8*>(memory);
}

// The HOB list from the configuration table, or nullptr.
VOID* HobList() {
  for (UINTN i = 0; i < gSystem->NumberOfTableEntries; ++i) {
    const EFI_GUID& g = gSystem->ConfigurationTable[i].VendorGuid;
    const EFI_GUID& h = gEfiHobListGuid;
    bool same = g.Data1 == h.Data1 && g.Data2 == h.Data2 && g.Data3 == h.Data3;
    for (UINTN k = 0; k < 8; ++k) {
      same = same && g.Data4[k] == h.Data4[k];
    }
    if (same) {
      return gSystem->ConfigurationTable[i].VendorTable;
    }
  }
  return nullptr;
}

// Deep enough to run off any stack: each frame keeps 2 KiB live.
__attribute__((noinline)) UINT64 Recurse(UINT64 depth) {
  volatile UINT8 frame[2048];
  frame[0] = static_cast<UINT8>(depth);
  frame[sizeof frame - 1] = static_cast<UINT8>(depth);
  if (depth == 0) {
    return frame[0];
  }
  return Recurse(depth - 1) + frame[sizeof frame - 1];  // line: stack-overflow (the call's push)
}

// A frame larger than the stack's guard page, its lowest byte written
// first, as a function with a large local array does without stack probes.
__attribute__((noinline)) UINT64 LargeFrame() {
  volatile UINT8 frame[kLargeFrameBytes];
  frame[0] = 1;  // line: large-frame
  mFrameSeen = frame;
  return frame[0];
}

// Calls a RET placed at `code`.
__attribute__((noinline)) void CallBytes(volatile UINT8* code) {
  code[0] = 0xC3;
  reinterpret_cast<void (*)()>(const_cast<UINT8*>(code))();
}

EFI_STATUS Commit(UINT64 fault) {
  UINT8 source[64] = {};
  UINT8* buffer = Allocate(kBufferSize);
  if (buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  volatile UINT8* b = buffer;
  UINT64 sink = 0;
  switch (fault) {
    case kFaultNone:
      b[kBufferSize - 1] = 1;
      gBoot->FreePool(buffer);
      return EFI_SUCCESS;
    case kFaultOverflowCopy: gBoot->CopyMem(buffer, source, kBufferSize + 8); break;
    case kFaultUnderflowCopy: gBoot->CopyMem(buffer - 8, source, 8); break;
    case kFaultOverflowStore:
      b[kBufferSize] = 1;  // line: overflow-store
      break;
    case kFaultUnderflowStore:
      b[-1] = 1;  // line: underflow-store
      break;
    case kFaultReadAhead:
      sink = b[kBufferSize];  // line: read-ahead
      break;
    case kFaultReadBehind:
      sink = b[-1];  // line: read-behind
      break;
    case kFaultUseAfterFree:
      gBoot->FreePool(buffer);
      sink = b[0];  // line: use-after-free
      break;
    case kFaultDoubleFree:
      gBoot->FreePool(buffer);
      gBoot->FreePool(buffer);
      break;
    case kFaultInvalidFree: gBoot->FreePool(buffer + 8); break;
    case kFaultNullRead:
      sink = *static_cast<volatile UINT64*>(nullptr);  // line: null-read
      break;
    case kFaultStackOverflow: sink = Recurse(UINT64{1} << 20); break;
    case kFaultWriteCode:
      *reinterpret_cast<volatile UINT8*>(reinterpret_cast<UINTN>(mCodeAddress)) = 0xCC;  // line: write-code
      break;
    case kFaultExecuteData: reinterpret_cast<void (*)()>(reinterpret_cast<UINTN>(mDataCodeAddress))(); break;
    case kFaultSlackOverflow: {
      // 21 bytes end 3 bytes short of the page: the store lands in the
      // slack, which the pool checks when the buffer is freed.
      volatile UINT8* odd = Allocate(21);
      odd[21] = 1;                                // line: slack-write
      gBoot->FreePool(const_cast<UINT8*>(odd));  // line: slack-overflow
      break;
    }
    case kFaultWriteHobList: {
      auto* hobs = static_cast<volatile UINT8*>(HobList());
      if (hobs == nullptr) {
        return EFI_NOT_FOUND;
      }
      hobs[0] = 0xFF;  // line: write-hob-list
      break;
    }
    case kFaultWriteConfigurationTable: {
      auto* entry = static_cast<VOID* volatile*>(&gSystem->ConfigurationTable[0].VendorTable);
      *entry = nullptr;  // line: write-configuration-table
      break;
    }
    case kFaultUseAfterFreeAfterReuse:
      for (UINT64 i = 0; i < kReuseCycles; ++i) {
        UINT8* other = Allocate(kBufferSize);
        if (other == nullptr) {
          return EFI_OUT_OF_RESOURCES;
        }
        gBoot->FreePool(other);
      }
      gBoot->FreePool(buffer);
      sink = b[1];  // line: use-after-free-after-reuse
      break;
    case kFaultWriteInstalledConfigurationEntry: {
      // The firmware's own write to the read-only array must work; the
      // image's, after it, must not.
      if (gBoot->InstallConfigurationTable(&mOwnTableGuid, mDataCode) != EFI_SUCCESS) {
        return EFI_DEVICE_ERROR;
      }
      UINTN last = gSystem->NumberOfTableEntries - 1;
      if (gSystem->ConfigurationTable[last].VendorTable != mDataCode) {
        return EFI_DEVICE_ERROR;
      }
      auto* entry = static_cast<VOID* volatile*>(&gSystem->ConfigurationTable[last].VendorTable);
      *entry = buffer;  // line: write-installed-configuration-entry
      break;
    }
    case kFaultDataThenReadOnlyStore:
      mDataCode[1] = 1;
      *const_cast<volatile UINT8*>(mReadOnlyAddress) = 2;  // line: read-only-store
      break;
    case kFaultNullMemberWrite: {
      volatile UINT64 before = fault;  // a store to the stack first, in the same block
      mNoRecord->third = 7;            // line: null-member-write
      sink = before;
      break;
    }
    case kFaultLargeFrame: sink = LargeFrame(); break;
    case kFaultExecutePool: CallBytes(b); break;
    case kFaultExecuteStack: {
      volatile UINT8 code[16] = {};
      CallBytes(code);
      break;
    }
    case kFaultStalePointer:
      // A 1 MiB buffer freed after it pushes the freed buffer's pages out
      // of a 1 MiB quarantine; the next allocation of its size takes them,
      // so the stale pointer reaches a live buffer.
      gBoot->FreePool(buffer);
      if (UINT8* big = Allocate(kQuarantinePush); big != nullptr) {
        gBoot->FreePool(big);
      }
      if (Allocate(kBufferSize) == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      b[0] = 1;  // line: stale-pointer
      return EFI_SUCCESS;
    case kFaultPageOverflow:
    case kFaultPageUnderflow:
    case kFaultPageUseAfterFree:
    case kFaultPageDoubleFree: {
      volatile UINT8* pages = AllocatePages(kPageBufferPages);
      if (pages == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      auto memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(pages);
      if (fault == kFaultPageOverflow) {
        pages[kPageBufferPages * 4096] = 1;  // line: page-overflow
        break;
      }
      if (fault == kFaultPageUnderflow) {
        pages[-1] = 1;  // line: page-underflow
        break;
      }
      gBoot->FreePages(memory, kPageBufferPages);
      if (fault == kFaultPageDoubleFree) {
        gBoot->FreePages(memory, kPageBufferPages);
        break;
      }
      sink = pages[8];  // line: page-use-after-free
      break;
    }
    case kFaultReadPastGuard:
      sink = b[kBufferSize + 4096];  // line: read-past-guard
      gBoot->FreePool(buffer);
      break;
    default: return EFI_INVALID_PARAMETER;
  }
  return sink == 0x5A5A ? EFI_SUCCESS : EFI_ABORTED;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI DriverImageEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* systemTable) {
  gSystem = systemTable;
  gBoot = systemTable->BootServices;
  BOARD_CONFIG_DATABASE_PROTOCOL* database = nullptr;
  if (gBoot->LocateProtocol(&gBoardConfigDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID**>(&database)) !=
      EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  UINT64 fault = kFaultNone;
  if (database->Get(database, kFaultToken, &fault) != EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  return Commit(fault);
}
