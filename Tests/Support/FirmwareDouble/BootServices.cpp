// The boot services and the runtime service that the fake models
// (UEFI 2.10, 7.1 to 7.3 and 8.2).
#include "FakeFirmwareInternal.h"

#include <FirmwareCore/Core/Handles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace qv::test {
namespace {

// The (GUID, interface) pairs up to the NULL GUID that ends the list.
std::vector<firmware::ProtocolEntry> ReadProtocolPairs(VA_LIST& Args) {
  std::vector<firmware::ProtocolEntry> pairs;
  // The GUID is tested before its interface is fetched, so nothing is read past the ending NULL. A
  // NULL interface does not end the list.
  for (EFI_GUID* guid = VA_ARG(Args, EFI_GUID*); guid != nullptr; guid = VA_ARG(Args, EFI_GUID*)) {
    pairs.push_back({*guid, VA_ARG(Args, VOID*)});
  }
  return pairs;
}

std::u16string Chars(const CHAR16* text) {
  // The text must not be null; GetVariable checks that before it calls. The terminator is not
  // copied.
  std::u16string result;
  while (*text != 0) {
    result.push_back(*text++);
  }
  return result;
}

}  // namespace

EFI_TPL EFIAPI Services::RaiseTpl(EFI_TPL NewTpl) {
  FakeFirmware& fw = LiveFirmware();
  // RaiseTPL returns a level and not a status, so what Enter gives back is not used here, nor in
  // RestoreTpl.
  fw.Enter("RaiseTPL");
  EFI_TPL previous = fw.currentTpl_;
  // Logged before the check, with the level in force before the call. A failed EXPECT does not
  // stop the call, so the new level still takes effect.
  fw.tplCalls_.push_back({"RaiseTPL", NewTpl, previous});
  EXPECT_GE(NewTpl, previous) << "RaiseTPL to a level below the current one";
  fw.currentTpl_ = NewTpl;
  return previous;
}

VOID EFIAPI Services::RestoreTpl(EFI_TPL OldTpl) {
  FakeFirmware& fw = LiveFirmware();
  fw.Enter("RestoreTPL");
  fw.tplCalls_.push_back({"RestoreTPL", OldTpl, fw.currentTpl_});
  EXPECT_LE(OldTpl, fw.currentTpl_) << "RestoreTPL to a level above the current one";
  fw.currentTpl_ = OldTpl;
}

EFI_STATUS EFIAPI Services::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer) {
  FakeFirmware& fw = LiveFirmware();
  // A status from Enter replaces the service's own work. It is looked at before the arguments, so
  // an injected status wins even over an invalid parameter. The other services that return a
  // status follow the same order.
  if (auto injected = fw.Enter("AllocatePool")) {
    return *injected;
  }
  // The pool type is only range-checked; PoolAllocate is not told which type was asked for.
  if (Buffer == nullptr || PoolType >= EfiMaxMemoryType) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = fw.PoolAllocate(Size, "AllocatePool");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Services::FreePool(VOID* Buffer) {
  FakeFirmware& fw = LiveFirmware();
  if (auto injected = fw.Enter("FreePool")) {
    return *injected;
  }
  return fw.PoolFree(Buffer);
}

EFI_STATUS EFIAPI Services::HandleProtocol(EFI_HANDLE Handle, EFI_GUID* Protocol, VOID** Interface) {
  FakeFirmware& fw = LiveFirmware();
  if (auto injected = fw.Enter("HandleProtocol")) {
    return *injected;
  }
  if (Protocol == nullptr || Interface == nullptr || !firmware::IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  void* found = firmware::FindInterface(Handle, *Protocol);
  // The caller's pointer is left as it was here, whereas LocateProtocol sets it to null when
  // nothing is found.
  if (found == nullptr) {
    return EFI_UNSUPPORTED;
  }
  *Interface = found;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Services::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol, VOID* SearchKey,
                                               UINTN* NoHandles, EFI_HANDLE** Buffer) {
  FakeFirmware& fw = LiveFirmware();
  if (auto injected = fw.Enter("LocateHandleBuffer")) {
    return *injected;
  }
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Fails the running test as well as the call, so a driver that tolerates EFI_UNSUPPORTED cannot
  // hide the use of an unmodelled search.
  if (SearchType == ByRegisterNotify) {
    ADD_FAILURE() << "FakeFirmware: LocateHandleBuffer(ByRegisterNotify) is not modelled";
    return EFI_UNSUPPORTED;
  }
  if (SearchType == ByProtocol && Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Matches are gathered on the stack first, so the pool is touched only when there is something
  // to return, and the block is sized to the count: 3 handles of 8 bytes take 24.
  EFI_HANDLE matches[firmware::kMaxHandles];
  // AllHandles ignores Protocol, so a GUID passed along with it does not narrow the search.
  UINT32 count = firmware::HandlesWith(SearchType == AllHandles ? nullptr : Protocol, matches, firmware::kMaxHandles);
  if (count == 0) {
    return EFI_NOT_FOUND;
  }
  // The block comes from the fake's pool, and the caller releases it with FreePool.
  auto* buffer = static_cast<EFI_HANDLE*>(fw.PoolAllocate(count * sizeof(EFI_HANDLE), "LocateHandleBuffer"));
  std::copy(matches, matches + count, buffer);
  *NoHandles = count;
  *Buffer = buffer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Services::LocateProtocol(EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
  FakeFirmware& fw = LiveFirmware();
  if (auto injected = fw.Enter("LocateProtocol")) {
    return *injected;
  }
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Registration != nullptr) {
    ADD_FAILURE() << "FakeFirmware: LocateProtocol with a registration key is not modelled";
    return EFI_UNSUPPORTED;
  }
  EFI_HANDLE first = nullptr;
  // Room for one handle is enough, as only the first match is used.
  if (firmware::HandlesWith(Protocol, &first, 1) == 0) {
    *Interface = nullptr;
    return EFI_NOT_FOUND;
  }
  *Interface = firmware::FindInterface(first, *Protocol);
  return EFI_SUCCESS;
}

// All pairs are installed or none (UEFI 2.10, 7.3): a pair whose protocol is
// already on the handle, or repeated in the list, fails the whole call.
EFI_STATUS EFIAPI Services::InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
  FakeFirmware& fw = LiveFirmware();
  VA_LIST Args;
  VA_START(Args, Handle);
  // The list is read and closed before the first return, so no exit skips VA_END, even with an
  // injected status.
  std::vector<firmware::ProtocolEntry> pairs = ReadProtocolPairs(Args);
  VA_END(Args);

  if (auto injected = fw.Enter("InstallMultipleProtocolInterfaces")) {
    return *injected;
  }
  // A null *Handle asks for a new handle; any other value must be a handle that already exists.
  if (Handle == nullptr || (*Handle != nullptr && !firmware::IsHandle(*Handle))) {
    return EFI_INVALID_PARAMETER;
  }
  // With no pairs the call succeeds without creating a handle, so a null *Handle stays null.
  if (pairs.empty()) {
    return EFI_SUCCESS;
  }
  return firmware::InstallProtocols(Handle, pairs.data(), static_cast<UINT32>(pairs.size())) ? EFI_SUCCESS
                                                                                             : EFI_INVALID_PARAMETER;
}

// All pairs are removed or none: each must be on the handle with the same
// interface pointer.
EFI_STATUS EFIAPI Services::UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  FakeFirmware& fw = LiveFirmware();
  VA_LIST Args;
  VA_START(Args, Handle);
  std::vector<firmware::ProtocolEntry> pairs = ReadProtocolPairs(Args);
  VA_END(Args);

  if (auto injected = fw.Enter("UninstallMultipleProtocolInterfaces")) {
    return *injected;
  }
  // Handle is passed by value here, so the caller's own variable keeps its value whatever happens
  // to the handle.
  if (!firmware::IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  return firmware::UninstallProtocols(Handle, pairs.data(), static_cast<UINT32>(pairs.size())) ? EFI_SUCCESS
                                                                                               : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI Services::GetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                                        VOID* Data) {
  FakeFirmware& fw = LiveFirmware();
  // Captured before anything can fail or overwrite *DataSize, so the log shows what the caller
  // asked. Null pointers are recorded as an empty name, a zero GUID and a size of 0.
  VariableRequest request{VariableName != nullptr ? Chars(VariableName) : std::u16string(),
                          VendorGuid != nullptr ? *VendorGuid : EFI_GUID{}, Attributes == nullptr,
                          DataSize != nullptr ? *DataSize : 0, EFI_SUCCESS};
  // Every return goes through this, which gives each call one log entry with its final status.
  auto answer = [&fw, &request](EFI_STATUS status) {
    request.status = status;
    fw.variableRequests_.push_back(request);
    return status;
  };
  if (auto injected = fw.Enter("GetVariable")) {
    return answer(*injected);
  }
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return answer(EFI_INVALID_PARAMETER);
  }
  // Name and GUID must both match, so the same name under another vendor is a different variable.
  auto it = std::find_if(fw.variables_.begin(), fw.variables_.end(), [&](const FakeFirmware::Variable& v) {
    return v.name == request.name && SameGuid(v.guid, *VendorGuid);
  });
  if (it == fw.variables_.end()) {
    return answer(EFI_NOT_FOUND);
  }
  // Tested before Data, so a size query may pass a null buffer: for a 4-byte variable, a size of 0
  // gives EFI_BUFFER_TOO_SMALL and sets *DataSize to 4. Attributes are not written on this path.
  if (*DataSize < it->data.size()) {
    *DataSize = it->data.size();
    return answer(EFI_BUFFER_TOO_SMALL);
  }
  if (Data == nullptr) {
    return answer(EFI_INVALID_PARAMETER);
  }
  // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
  if (!it->data.empty()) {
    std::memcpy(Data, it->data.data(), it->data.size());
  }
  *DataSize = it->data.size();
  if (Attributes != nullptr) {
    *Attributes = it->attributes;
  }
  return answer(EFI_SUCCESS);
}

}  // namespace qv::test
