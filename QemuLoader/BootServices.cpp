// Boot services (UEFI 2.10, 7.1-7.5): task priority, pool, protocol
// handlers and the memory helpers; every other slot is a placeholder that
// records its call.
#include "Firmware.h"

#include "Handles.h"
#include "Memory.h"
#include "Pool.h"
#include "Services.h"

namespace qv::loader {

namespace {

// This sizes the entry arrays on the stack of both variadic services, and ReadProtocolPairs stops
// at the same limit, so the two must stay equal.
constexpr UINTN kMaxProtocolPairs = 64;  // a list without its NULL ends here
// UEFI leaves memory types from here upwards to OEMs and OS loaders. AllocatePool refuses the gap
// between EfiMaxMemoryType and this value.
constexpr UINT32 kOemMemoryTypes = 0x70000000;
constexpr UINT8 kPoolFill = 0xAF;        // pool contents are undefined; make reliance on zeroes show

EFI_TPL mTpl = TPL_APPLICATION;          // the DXE dispatcher starts drivers here

// The level is only recorded, and the previous one is returned for the matching RestoreTpl:
// raising from TPL_APPLICATION to TPL_NOTIFY returns TPL_APPLICATION, which RestoreTpl then puts
// back. The result of EnterService is dropped because this service has no EFI_STATUS to return.
EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
  EFI_STATUS ignored;
  EnterService("RaiseTPL", &ignored);
  EFI_TPL old = mTpl;
  mTpl = NewTpl;
  return old;
}

VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) {
  EFI_STATUS ignored;
  EnterService("RestoreTPL", &ignored);
  mTpl = OldTpl;
}

// Like the other services that return a status, this one reports its name to EnterService first.
// When that returns true, the call ends with the status it supplied, before any argument is looked
// at or any output written.
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer) {
  EFI_STATUS status;
  if (EnterService("AllocatePool", &status)) {
    return status;
  }
  UINT32 type = static_cast<UINT32>(PoolType);
  // The type goes through UINT32 so that the range test is unsigned: EfiMaxMemoryType itself and
  // 0x6FFFFFFF are refused, while 0x70000000 passes.
  if (Buffer == nullptr || (type >= EfiMaxMemoryType && type < kOemMemoryTypes)) {
    return EFI_INVALID_PARAMETER;
  }
  VOID* buffer = PoolAllocate(Size, "AllocatePool", QV_CALLER());
  if (buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The fill comes before the pointer is handed out, so a driver that expects zeroed memory reads
  // 0xAF bytes instead.
  SetBytes(buffer, kPoolFill, Size);
  *Buffer = buffer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID* Buffer) {
  EFI_STATUS status;
  if (EnterService("FreePool", &status)) {
    return status;
  }
  // PoolFree decides whether the pointer can be freed; its refusal becomes the status UEFI gives
  // for an invalid buffer.
  return PoolFree(Buffer) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, EFI_GUID* Protocol, EFI_INTERFACE_TYPE InterfaceType,
                                           VOID* Interface) {
  EFI_STATUS status;
  if (EnterService("InstallProtocolInterface", &status)) {
    return status;
  }
  // EFI_NATIVE_INTERFACE is the only interface type UEFI defines.
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  // A single install is a list of one entry, so it shares InstallProtocols with the variadic
  // service. A false result for whatever reason is reported as EFI_INVALID_PARAMETER.
  ProtocolEntry entry{*Protocol, Interface};
  return InstallProtocols(Handle, &entry, 1) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID* Protocol, VOID* Interface) {
  EFI_STATUS status;
  if (EnterService("UninstallProtocolInterface", &status)) {
    return status;
  }
  // The handle is checked first, so that a false result from UninstallProtocols below can be
  // reported as EFI_NOT_FOUND rather than as a bad handle.
  if (Protocol == nullptr || !IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry entry{*Protocol, Interface};
  return UninstallProtocols(Handle, &entry, 1) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID* Protocol, VOID** Interface) {
  EFI_STATUS status;
  if (EnterService("HandleProtocol", &status)) {
    return status;
  }
  if (Protocol == nullptr || Interface == nullptr || !IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = FindInterface(Handle, *Protocol);
  // A null from FindInterface is the sign that the handle lacks the protocol. It has already been
  // stored, so a caller that gets EFI_UNSUPPORTED finds null in its output.
  return *Interface != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// AllHandles or ByProtocol; ByRegisterNotify needs RegisterProtocolNotify,
// which the loader does not provide.
bool Locate(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol, EFI_HANDLE* out, UINT32* count) {
  // A null GUID tells HandlesWith to match without a protocol filter, so Protocol is ignored for
  // this search. Both callers must pass an array of kMaxHandles entries, since that limit is given
  // here.
  if (SearchType == AllHandles) {
    *count = HandlesWith(nullptr, out, kMaxHandles);
    return true;
  }
  if (SearchType == ByProtocol && Protocol != nullptr) {
    *count = HandlesWith(Protocol, out, kMaxHandles);
    return true;
  }
  return false;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol, VOID* SearchKey,
                               UINTN* BufferSize, EFI_HANDLE* Buffer) {
  EFI_STATUS status;
  if (EnterService("LocateHandle", &status)) {
    return status;
  }
  EFI_HANDLE found[kMaxHandles];
  UINT32 count = 0;
  if (BufferSize == nullptr || !Locate(SearchType, Protocol, found, &count)) {
    return EFI_INVALID_PARAMETER;
  }
  // Sizes are in bytes, not handles. With 8-byte handles, three matches need 24: a caller offering
  // 16 gets EFI_BUFFER_TOO_SMALL and 24 in BufferSize, and can retry with that.
  UINTN need = sizeof(EFI_HANDLE) * count;
  // The offered size must be saved here, because the next line overwrites it with the required
  // one.
  UINTN have = *BufferSize;
  *BufferSize = need;
  if (count == 0) {
    return EFI_NOT_FOUND;
  }
  if (have < need) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // Buffer is tested only after the size, so a caller may ask for the size with a null Buffer and
  // a size of 0.
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CopyBytes(Buffer, found, need);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol, VOID* SearchKey,
                                     UINTN* NoHandles, EFI_HANDLE** Buffer) {
  EFI_STATUS status;
  if (EnterService("LocateHandleBuffer", &status)) {
    return status;
  }
  EFI_HANDLE found[kMaxHandles];
  UINT32 count = 0;
  if (NoHandles == nullptr || Buffer == nullptr || !Locate(SearchType, Protocol, found, &count)) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = count;
  // No match is reported with a count of 0 and a null buffer, so there is nothing for the caller
  // to free.
  if (count == 0) {
    *Buffer = nullptr;
    return EFI_NOT_FOUND;
  }
  // The result comes from the pool because the caller owns it and releases it with FreePool.
  auto* buffer = static_cast<EFI_HANDLE*>(PoolAllocate(sizeof(EFI_HANDLE) * count, "LocateHandleBuffer", QV_CALLER()));
  // The count has already been written by now, so callers must go by the status and not by
  // NoHandles.
  if (buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(buffer, found, sizeof(EFI_HANDLE) * count);
  *Buffer = buffer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
  EFI_STATUS status;
  if (EnterService("LocateProtocol", &status)) {
    return status;
  }
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // One slot is enough, because the service answers with the first handle that HandlesWith
  // reports.
  EFI_HANDLE found[1];
  if (HandlesWith(Protocol, found, 1) == 0) {
    *Interface = nullptr;
    return EFI_NOT_FOUND;
  }
  *Interface = FindInterface(found[0], *Protocol);
  return EFI_SUCCESS;
}

// The (GUID pointer, interface) pairs after the first argument, up to the
// NULL GUID pointer. False for a list that does not end in time.
bool ReadProtocolPairs(VA_LIST& args, ProtocolEntry* entries, UINT32* count) {
  *count = 0;
  for (;;) {
    // The GUID is read alone first: the terminating NULL has no interface after it, so fetching a
    // pair at once would read past the arguments.
    auto* guid = VA_ARG(args, EFI_GUID*);
    if (guid == nullptr) {
      return true;
    }
    VOID* interface = VA_ARG(args, VOID*);
    // The limit is tested after a further GUID has been read, so exactly 64 pairs followed by NULL
    // are accepted and a 65th pair makes the list fail. The entries array must hold
    // kMaxProtocolPairs items.
    if (*count == kMaxProtocolPairs) {
      return false;
    }
    entries[(*count)++] = ProtocolEntry{*guid, interface};
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
  EFI_STATUS status;
  if (EnterService("InstallMultipleProtocolInterfaces", &status)) {
    return status;
  }
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry entries[kMaxProtocolPairs];
  UINT32 count = 0;
  VA_LIST args;
  VA_START(args, Handle);
  // The whole list is read before anything is installed, so an unterminated list is refused
  // without changing the handle. The result is kept in a variable so that VA_END runs before any
  // return.
  bool ended = ReadProtocolPairs(args, entries, &count);
  VA_END(args);
  // A null *Handle is allowed and asks for a new handle; any other value must already be a known
  // handle.
  if (!ended || (*Handle != nullptr && !IsHandle(*Handle))) {
    return EFI_INVALID_PARAMETER;
  }
  // An empty list succeeds without reaching InstallProtocols, so a null *Handle stays null.
  if (count == 0) {
    return EFI_SUCCESS;
  }
  return InstallProtocols(Handle, entries, count) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  EFI_STATUS status;
  if (EnterService("UninstallMultipleProtocolInterfaces", &status)) {
    return status;
  }
  ProtocolEntry entries[kMaxProtocolPairs];
  UINT32 count = 0;
  VA_LIST args;
  VA_START(args, Handle);
  bool ended = ReadProtocolPairs(args, entries, &count);
  VA_END(args);
  // Here the handle is passed by value and must already exist; null has no special meaning as it
  // does for the install.
  if (!ended || !IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  // A failure is EFI_INVALID_PARAMETER here, while the single-protocol service returns
  // EFI_NOT_FOUND for the same result from UninstallProtocols.
  return UninstallProtocols(Handle, entries, count) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI CalculateCrc32(VOID* Data, UINTN DataSize, UINT32* Crc32Out) {
  EFI_STATUS status;
  if (EnterService("CalculateCrc32", &status)) {
    return status;
  }
  // A length of 0 is an error in UEFI, not a request for the checksum of nothing.
  if (Data == nullptr || Crc32Out == nullptr || DataSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc32Out = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

// The service returns nothing, so EnterService cannot end it early and the copy takes place
// whatever it answers.
VOID EFIAPI CopyMem(VOID* Destination, VOID* Source, UINTN Length) {
  EFI_STATUS ignored;
  EnterService("CopyMem", &ignored);
  CopyBytes(Destination, Source, Length);
}

VOID EFIAPI SetMem(VOID* Buffer, UINTN Size, UINT8 Value) {
  EFI_STATUS ignored;
  EnterService("SetMem", &ignored);
  // SetMem takes the size before the value and SetBytes the value before the size. Swapped
  // arguments could still compile, through integer conversion.
  SetBytes(Buffer, Value, Size);
}

// Each line supplies a function named Unprovided plus the service name, which BuildBootServices
// puts in the matching slot. To provide one of these services, write it above, drop its line here
// and assign the new function without As.
QV_UNPROVIDED_SERVICE (AllocatePages)
QV_UNPROVIDED_SERVICE (FreePages)
QV_UNPROVIDED_SERVICE (GetMemoryMap)
QV_UNPROVIDED_SERVICE (CreateEvent)
QV_UNPROVIDED_SERVICE (SetTimer)
QV_UNPROVIDED_SERVICE (WaitForEvent)
QV_UNPROVIDED_SERVICE (SignalEvent)
QV_UNPROVIDED_SERVICE (CloseEvent)
QV_UNPROVIDED_SERVICE (CheckEvent)
QV_UNPROVIDED_SERVICE (ReinstallProtocolInterface)
QV_UNPROVIDED_SERVICE (RegisterProtocolNotify)
QV_UNPROVIDED_SERVICE (LocateDevicePath)
QV_UNPROVIDED_SERVICE (InstallConfigurationTable)
QV_UNPROVIDED_SERVICE (LoadImage)
QV_UNPROVIDED_SERVICE (StartImage)
QV_UNPROVIDED_SERVICE (Exit)
QV_UNPROVIDED_SERVICE (UnloadImage)
QV_UNPROVIDED_SERVICE (ExitBootServices)
QV_UNPROVIDED_SERVICE (GetNextMonotonicCount)
QV_UNPROVIDED_SERVICE (Stall)
QV_UNPROVIDED_SERVICE (SetWatchdogTimer)
QV_UNPROVIDED_SERVICE (ConnectController)
QV_UNPROVIDED_SERVICE (DisconnectController)
QV_UNPROVIDED_SERVICE (OpenProtocol)
QV_UNPROVIDED_SERVICE (CloseProtocol)
QV_UNPROVIDED_SERVICE (OpenProtocolInformation)
QV_UNPROVIDED_SERVICE (ProtocolsPerHandle)
QV_UNPROVIDED_SERVICE (CreateEventEx)

template <typename Slot>
Slot As(EFI_STATUS (EFIAPI *placeholder)()) {
  // The placeholders take no parameters, so the cast only makes one fit the type of its slot;
  // whatever arguments a driver passes are not read.
  return reinterpret_cast<Slot>(placeholder);
}

}  // namespace

// Gives code outside this file the level last set through RaiseTpl or RestoreTpl, without a
// service call that EnterService would see.
EFI_TPL CurrentTpl() { return mTpl; }

// Returns null when the loader has no memory for the table. Otherwise each function slot is filled
// with a service or a placeholder, so a driver calling one the loader lacks still lands in a
// defined function.
EFI_BOOT_SERVICES* BuildBootServices() {
  auto* bs = static_cast<EFI_BOOT_SERVICES*>(LoaderAllocate(sizeof(EFI_BOOT_SERVICES), 8));
  if (bs == nullptr) {
    return nullptr;
  }
  // The last two values are CRC32 and Reserved. CRC32 must be 0 at this point, because UEFI
  // defines the table checksum with that field counted as zero.
  bs->Hdr = EFI_TABLE_HEADER{EFI_BOOT_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(EFI_BOOT_SERVICES), 0, 0};
  bs->RaiseTPL = RaiseTpl;
  bs->RestoreTPL = RestoreTpl;
  bs->AllocatePages = As<EFI_ALLOCATE_PAGES>(UnprovidedAllocatePages);
  bs->FreePages = As<EFI_FREE_PAGES>(UnprovidedFreePages);
  bs->GetMemoryMap = As<EFI_GET_MEMORY_MAP>(UnprovidedGetMemoryMap);
  bs->AllocatePool = AllocatePool;
  bs->FreePool = FreePool;
  bs->CreateEvent = As<EFI_CREATE_EVENT>(UnprovidedCreateEvent);
  bs->SetTimer = As<EFI_SET_TIMER>(UnprovidedSetTimer);
  bs->WaitForEvent = As<EFI_WAIT_FOR_EVENT>(UnprovidedWaitForEvent);
  bs->SignalEvent = As<EFI_SIGNAL_EVENT>(UnprovidedSignalEvent);
  bs->CloseEvent = As<EFI_CLOSE_EVENT>(UnprovidedCloseEvent);
  bs->CheckEvent = As<EFI_CHECK_EVENT>(UnprovidedCheckEvent);
  bs->InstallProtocolInterface = InstallProtocolInterface;
  bs->ReinstallProtocolInterface = As<EFI_REINSTALL_PROTOCOL_INTERFACE>(UnprovidedReinstallProtocolInterface);
  bs->UninstallProtocolInterface = UninstallProtocolInterface;
  bs->HandleProtocol = HandleProtocol;
  bs->Reserved = nullptr;
  bs->RegisterProtocolNotify = As<EFI_REGISTER_PROTOCOL_NOTIFY>(UnprovidedRegisterProtocolNotify);
  bs->LocateHandle = LocateHandle;
  bs->LocateDevicePath = As<EFI_LOCATE_DEVICE_PATH>(UnprovidedLocateDevicePath);
  bs->InstallConfigurationTable = As<EFI_INSTALL_CONFIGURATION_TABLE>(UnprovidedInstallConfigurationTable);
  bs->LoadImage = As<EFI_IMAGE_LOAD>(UnprovidedLoadImage);
  bs->StartImage = As<EFI_IMAGE_START>(UnprovidedStartImage);
  bs->Exit = As<EFI_EXIT>(UnprovidedExit);
  bs->UnloadImage = As<EFI_IMAGE_UNLOAD>(UnprovidedUnloadImage);
  bs->ExitBootServices = As<EFI_EXIT_BOOT_SERVICES>(UnprovidedExitBootServices);
  bs->GetNextMonotonicCount = As<EFI_GET_NEXT_MONOTONIC_COUNT>(UnprovidedGetNextMonotonicCount);
  bs->Stall = As<EFI_STALL>(UnprovidedStall);
  bs->SetWatchdogTimer = As<EFI_SET_WATCHDOG_TIMER>(UnprovidedSetWatchdogTimer);
  bs->ConnectController = As<EFI_CONNECT_CONTROLLER>(UnprovidedConnectController);
  bs->DisconnectController = As<EFI_DISCONNECT_CONTROLLER>(UnprovidedDisconnectController);
  bs->OpenProtocol = As<EFI_OPEN_PROTOCOL>(UnprovidedOpenProtocol);
  bs->CloseProtocol = As<EFI_CLOSE_PROTOCOL>(UnprovidedCloseProtocol);
  bs->OpenProtocolInformation = As<EFI_OPEN_PROTOCOL_INFORMATION>(UnprovidedOpenProtocolInformation);
  bs->ProtocolsPerHandle = As<EFI_PROTOCOLS_PER_HANDLE>(UnprovidedProtocolsPerHandle);
  bs->LocateHandleBuffer = LocateHandleBuffer;
  bs->LocateProtocol = LocateProtocol;
  bs->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  bs->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  bs->CalculateCrc32 = CalculateCrc32;
  bs->CopyMem = CopyMem;
  bs->SetMem = SetMem;
  bs->CreateEventEx = As<EFI_CREATE_EVENT_EX>(UnprovidedCreateEventEx);
  // This must stay the last write to the table: the checksum covers all the slots above, so
  // changing one afterwards means setting CRC32 to 0 and computing it again.
  bs->Hdr.CRC32 = Crc32(bs, sizeof(EFI_BOOT_SERVICES));
  return bs;
}

}  // namespace qv::loader
