// Boot services (UEFI 2.10, 7.1-7.5): task priority, pages and pool, protocol
// handlers, the memory helpers and (SystemTable.cpp) the configuration
// table; every other slot reports its call and ends the run.
#include "Firmware.h"

#include "Bytes.h"
#include "Handles.h"
#include "PageProtection.h"
#include "Pool.h"
#include "ReportChannel.h"
#include "ServiceGate.h"

namespace qv::firmware {

namespace {

constexpr UINTN kMaxProtocolPairs = 64;  // a list without its NULL ends here
constexpr UINT32 kOemMemoryTypes = 0x70000000;
constexpr UINT8 kPoolFill = 0xAF;        // pool contents are undefined; make reliance on zeroes show
constexpr UINTN kMaxPages = UINTN{1} << 40;  // past any pool; keeps Pages * kPageSize from overflowing

// The current task priority, changed by RaiseTPL and RestoreTPL and set anew whenever the table is
// built.
EFI_TPL mTpl = TPL_APPLICATION;

// Something the firmware objected to without failing the call.
void TplNote(const ServiceScope& scope, EFI_TPL to, report::TplRelation relation, EFI_TPL current) {
  Report(report::TplNote{scope.Caller(), scope.Service(), static_cast<UINT32>(to), static_cast<UINT32>(current),
                         static_cast<UINT32>(relation)});
}

EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
  QV_VOID_SERVICE("RaiseTPL");
  EFI_TPL old = mTpl;
  if (NewTpl < mTpl) {
    TplNote(scope, NewTpl, report::TplRelation::kBelowCurrent, mTpl);
  }
  if (NewTpl > TPL_HIGH_LEVEL) {
    TplNote(scope, NewTpl, report::TplRelation::kAboveHighLevel, mTpl);
  }
  mTpl = NewTpl;
  return old;
}

VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) {
  QV_VOID_SERVICE("RestoreTPL");
  if (OldTpl > mTpl) {
    TplNote(scope, OldTpl, report::TplRelation::kAboveCurrent, mTpl);
  }
  mTpl = OldTpl;
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer) {
  QV_SERVICE("AllocatePool");
  UINT32 type = static_cast<UINT32>(PoolType);
  if (Buffer == nullptr || (type >= EfiMaxMemoryType && type < kOemMemoryTypes)) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  VOID* buffer = PoolAllocate(Size, scope.Service(), scope.Caller());
  if (buffer == nullptr) {
    return scope.Return(EFI_OUT_OF_RESOURCES);
  }
  SetBytes(buffer, kPoolFill, Size);
  *Buffer = buffer;
  return scope.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI FreePool(VOID* Buffer) {
  QV_SERVICE("FreePool");
  if (PoolFreeFault(Buffer, scope.Caller())) {
    StopRun();
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  if (!PoolFree(Buffer)) {
    Report(report::FreePoolNote{scope.Caller(), reinterpret_cast<UINT64>(Buffer)});
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  return scope.Return(EFI_SUCCESS);
}

// Memory types a caller may not allocate: those past the last defined type
// below the OEM range, and persistent memory (UEFI 2.10, 7.2.1).
bool AllocatableType(EFI_MEMORY_TYPE MemoryType) {
  UINT32 type = static_cast<UINT32>(MemoryType);
  return !(type >= EfiMaxMemoryType && type < kOemMemoryTypes) && type != EfiPersistentMemory;
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS* Memory) {
  QV_SERVICE("AllocatePages");
  if (Memory == nullptr || static_cast<UINT32>(Type) >= MaxAllocateType || !AllocatableType(MemoryType)) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  const UINT64 address = *Memory;
  // No pages to find: none asked for, more than the pool holds, or a fixed
  // address that is no page (page 0 is never free).
  if (Pages == 0 || Pages > kMaxPages ||
      (Type == AllocateAddress && (address == 0 || (address & (kPageSize - 1)) != 0))) {
    return scope.Return(Type == AllocateAnyPages ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND);
  }
  VOID* buffer = PagesAllocate(Pages * kPageSize, Type == AllocateMaxAddress ? address : ~UINT64{0},
                               Type == AllocateAddress ? address : 0, scope.Service(), scope.Caller());
  if (buffer == nullptr) {
    // EFI_NOT_FOUND: no free pages where the caller asked for them.
    return scope.Return(Type == AllocateAnyPages ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND);
  }
  SetBytes(buffer, kPoolFill, Pages * kPageSize);
  *Memory = reinterpret_cast<UINT64>(buffer);
  return scope.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  QV_SERVICE("FreePages");
  if ((Memory & (kPageSize - 1)) != 0) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  // A count the allocation did not have is invalid; so is one whose bytes overflow.
  const UINT64 bytes = Pages <= kMaxPages ? Pages * kPageSize : 0;
  switch (PagesFree(Memory, bytes, scope.Service(), scope.Caller())) {
    case PagesFreeResult::kFreed: return scope.Return(EFI_SUCCESS);
    case PagesFreeResult::kWrongCount: return scope.Return(EFI_INVALID_PARAMETER);
    case PagesFreeResult::kNotFound: return scope.Return(EFI_NOT_FOUND);
    case PagesFreeResult::kFault: break;
  }
  StopRun();
  return scope.Return(EFI_NOT_FOUND);
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, EFI_GUID* Protocol, EFI_INTERFACE_TYPE InterfaceType,
                                           VOID* Interface) {
  QV_SERVICE("InstallProtocolInterface");
  // Only the pointer to the handle must be non-null. The handle itself may be null, which in UEFI
  // asks for a new one.
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  // The GUID is copied into a one-element list, so this service and the multiple form share
  // InstallProtocols.
  ProtocolEntry entry{*Protocol, Interface};
  return scope.Return(InstallProtocols(Handle, &entry, 1) ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID* Protocol, VOID* Interface) {
  QV_SERVICE("UninstallProtocolInterface");
  if (Protocol == nullptr || !IsHandle(Handle)) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  ProtocolEntry entry{*Protocol, Interface};
  // A failure here is EFI_NOT_FOUND, while the multiple form answers EFI_INVALID_PARAMETER.
  return scope.Return(UninstallProtocols(Handle, &entry, 1) ? EFI_SUCCESS : EFI_NOT_FOUND);
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID* Protocol, VOID** Interface) {
  QV_SERVICE("HandleProtocol");
  if (Protocol == nullptr || Interface == nullptr || !IsHandle(Handle)) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  *Interface = FindInterface(Handle, *Protocol);
  return scope.Return(*Interface != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED);
}

// AllHandles or ByProtocol; ByRegisterNotify needs RegisterProtocolNotify,
// which the firmware does not provide.
bool Locate(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol, EFI_HANDLE* out, UINT32* count) {
  // A null GUID means no filter, so the caller's Protocol is ignored for this search. The output
  // array must have room for kMaxHandles entries.
  if (SearchType == AllHandles) {
    *count = HandlesWith(nullptr, out, kMaxHandles);
    return true;
  }
  if (SearchType == ByProtocol && Protocol != nullptr) {
    *count = HandlesWith(Protocol, out, kMaxHandles);
    return true;
  }
  // A protocol search without a GUID ends here as well; callers turn false into
  // EFI_INVALID_PARAMETER.
  return false;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol, VOID* SearchKey,
                               UINTN* BufferSize, EFI_HANDLE* Buffer) {
  QV_SERVICE("LocateHandle");
  EFI_HANDLE found[kMaxHandles];
  UINT32 count = 0;
  if (BufferSize == nullptr || !Locate(SearchType, Protocol, found, &count)) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  UINTN need = sizeof(EFI_HANDLE) * count;
  // The caller's capacity is saved before the required size overwrites it. With 8-byte handles and
  // three matches, a first call with size 0 gets EFI_BUFFER_TOO_SMALL and 24, and a second call
  // with 24 succeeds.
  UINTN have = *BufferSize;
  *BufferSize = need;
  if (count == 0) {
    return scope.Return(EFI_NOT_FOUND);
  }
  if (have < need) {
    return scope.Return(EFI_BUFFER_TOO_SMALL);
  }
  // Tested only after the size, so a caller may ask for the required size with a null buffer.
  if (Buffer == nullptr) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  CopyBytes(Buffer, found, need);
  return scope.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol, VOID* SearchKey,
                                     UINTN* NoHandles, EFI_HANDLE** Buffer) {
  QV_SERVICE("LocateHandleBuffer");
  EFI_HANDLE found[kMaxHandles];
  UINT32 count = 0;
  if (NoHandles == nullptr || Buffer == nullptr || !Locate(SearchType, Protocol, found, &count)) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  *NoHandles = count;
  if (count == 0) {
    *Buffer = nullptr;
    return scope.Return(EFI_NOT_FOUND);
  }
  auto* buffer = static_cast<EFI_HANDLE*>(PoolAllocate(sizeof(EFI_HANDLE) * count, scope.Service(), scope.Caller()));
  if (buffer == nullptr) {
    return scope.Return(EFI_OUT_OF_RESOURCES);
  }
  CopyBytes(buffer, found, sizeof(EFI_HANDLE) * count);
  *Buffer = buffer;
  return scope.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
  QV_SERVICE("LocateProtocol");
  if (Protocol == nullptr || Interface == nullptr) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  // Room for one handle is enough, because any provider of the protocol will do. Registration is
  // not consulted.
  EFI_HANDLE found[1];
  if (HandlesWith(Protocol, found, 1) == 0) {
    *Interface = nullptr;
    return scope.Return(EFI_NOT_FOUND);
  }
  *Interface = FindInterface(found[0], *Protocol);
  return scope.Return(EFI_SUCCESS);
}

// The (GUID pointer, interface) pairs after the first argument, up to the
// NULL GUID pointer. False for a list that does not end in time.
bool ReadProtocolPairs(VA_LIST& args, ProtocolEntry* entries, UINT32* count) {
  *count = 0;
  for (;;) {
    auto* guid = VA_ARG(args, EFI_GUID*);
    // Tested before the second argument is read, because no interface follows the terminating
    // NULL.
    if (guid == nullptr) {
      return true;
    }
    VOID* interface = VA_ARG(args, VOID*);
    // Tested when a further pair turns up, so exactly 64 pairs followed by NULL are accepted and a
    // 65th is refused.
    if (*count == kMaxProtocolPairs) {
      return false;
    }
    entries[(*count)++] = ProtocolEntry{*guid, interface};
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
  QV_SERVICE("InstallMultipleProtocolInterfaces");
  if (Handle == nullptr) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  ProtocolEntry entries[kMaxProtocolPairs];
  UINT32 count = 0;
  VA_LIST args;
  VA_START(args, Handle);
  // The whole list is gathered before anything is installed, so one that does not end in time
  // changes nothing.
  bool ended = ReadProtocolPairs(args, entries, &count);
  VA_END(args);
  // A null handle is allowed and asks for a new one; any other value must be a known handle.
  if (!ended || (*Handle != nullptr && !IsHandle(*Handle))) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  // An empty list succeeds without reaching InstallProtocols, so a null handle stays null.
  if (count == 0) {
    return scope.Return(EFI_SUCCESS);
  }
  // A protocol already on the handle is EFI_INVALID_PARAMETER (UEFI 2.10, 7.3.17).
  return scope.Return(InstallProtocols(Handle, entries, count) ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  QV_SERVICE("UninstallMultipleProtocolInterfaces");
  ProtocolEntry entries[kMaxProtocolPairs];
  UINT32 count = 0;
  VA_LIST args;
  VA_START(args, Handle);
  bool ended = ReadProtocolPairs(args, entries, &count);
  VA_END(args);
  if (!ended || !IsHandle(Handle)) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  // The pairs go over in one call, so a single result stands for the whole list.
  return scope.Return(UninstallProtocols(Handle, entries, count) ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
}

EFI_STATUS EFIAPI CalculateCrc32(VOID* Data, UINTN DataSize, UINT32* Crc32Out) {
  QV_SERVICE("CalculateCrc32");
  if (Data == nullptr || Crc32Out == nullptr || DataSize == 0) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  *Crc32Out = Crc32(Data, DataSize);
  return scope.Return(EFI_SUCCESS);
}

VOID EFIAPI CopyMem(VOID* Destination, VOID* Source, UINTN Length) {
  QV_VOID_SERVICE("CopyMem");
  CopyBytes(Destination, Source, Length);
}

VOID EFIAPI SetMem(VOID* Buffer, UINTN Size, UINT8 Value) {
  QV_VOID_SERVICE("SetMem");
  // SetBytes takes the value before the size, the reverse of this service's own order.
  SetBytes(Buffer, Value, Size);
}

}  // namespace

EFI_TPL CurrentTpl() { return mTpl; }

EFI_BOOT_SERVICES* BuildBootServices(UINT32 revision, EFI_TPL entryTpl) {
  auto* bs = static_cast<EFI_BOOT_SERVICES*>(FirmwareAllocate(sizeof(EFI_BOOT_SERVICES), 8));
  if (bs == nullptr) {
    return nullptr;
  }
  mTpl = entryTpl;
  bs->Hdr = EFI_TABLE_HEADER{EFI_BOOT_SERVICES_SIGNATURE, revision, sizeof(EFI_BOOT_SERVICES), 0, 0};
  FillUnprovidedSlots(contract::ServiceTable::kBoot, reinterpret_cast<VOID**>(&bs->RaiseTPL));
  bs->RaiseTPL = RaiseTpl;
  bs->RestoreTPL = RestoreTpl;
  bs->AllocatePages = AllocatePages;
  bs->FreePages = FreePages;
  bs->AllocatePool = AllocatePool;
  bs->FreePool = FreePool;
  bs->InstallProtocolInterface = InstallProtocolInterface;
  bs->UninstallProtocolInterface = UninstallProtocolInterface;
  bs->HandleProtocol = HandleProtocol;
  bs->Reserved = nullptr;
  bs->LocateHandle = LocateHandle;
  bs->LocateHandleBuffer = LocateHandleBuffer;
  bs->LocateProtocol = LocateProtocol;
  bs->InstallConfigurationTable = InstallConfigurationTable;
  bs->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  bs->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  bs->CalculateCrc32 = CalculateCrc32;
  bs->CopyMem = CopyMem;
  bs->SetMem = SetMem;
  bs->Hdr.CRC32 = Crc32(bs, sizeof(EFI_BOOT_SERVICES));
  return bs;
}

}  // namespace qv::firmware
