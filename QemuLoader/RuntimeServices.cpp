// Runtime services (UEFI 2.10, 8). The machine keeps no variables, so
// GetVariable finds none; every other slot is a placeholder.
#include "Firmware.h"

#include "Pool.h"
#include "Services.h"

namespace qv::loader {

namespace {

EFI_STATUS EFIAPI GetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                              VOID* Data) {
  EFI_STATUS status;
  // True means the call ends here with the status EnterService stored. This comes before the
  // parameter checks, so such a status wins even over bad arguments.
  if (EnterService("GetVariable", &status)) {
    return status;
  }
  // Attributes and Data are not checked, since no variable is ever found and neither is written.
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_NOT_FOUND;
}

// Each line defines a placeholder function called Unprovided plus the given name, which
// BuildRuntimeServices puts in the matching slot.
QV_UNPROVIDED_SERVICE (GetTime)
QV_UNPROVIDED_SERVICE (SetTime)
QV_UNPROVIDED_SERVICE (GetWakeupTime)
QV_UNPROVIDED_SERVICE (SetWakeupTime)
QV_UNPROVIDED_SERVICE (SetVirtualAddressMap)
QV_UNPROVIDED_SERVICE (ConvertPointer)
QV_UNPROVIDED_SERVICE (GetNextVariableName)
QV_UNPROVIDED_SERVICE (SetVariable)
QV_UNPROVIDED_SERVICE (GetNextHighMonotonicCount)
QV_UNPROVIDED_SERVICE (ResetSystem)
QV_UNPROVIDED_SERVICE (UpdateCapsule)
QV_UNPROVIDED_SERVICE (QueryCapsuleCapabilities)
QV_UNPROVIDED_SERVICE (QueryVariableInfo)

template <typename Slot>
Slot As(EFI_STATUS (EFIAPI *placeholder)()) {
  // The placeholders take no parameters, unlike the slots they fill. This works because in the x64
  // calling convention the caller owns the argument space, so a callee may ignore its arguments.
  // Slot must be named at each use, as it cannot be deduced.
  return reinterpret_cast<Slot>(placeholder);
}

}  // namespace

EFI_RUNTIME_SERVICES* BuildRuntimeServices() {
  // Comes from the loader's arena, so the table never shows up as a pool leak.
  auto* rt = static_cast<EFI_RUNTIME_SERVICES*>(LoaderAllocate(sizeof(EFI_RUNTIME_SERVICES), 8));
  if (rt == nullptr) {
    return nullptr;
  }
  // HeaderSize covers the whole table, and the CRC32 field starts at zero, as the checksum below
  // requires.
  rt->Hdr = EFI_TABLE_HEADER{EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION,
                             sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  rt->GetTime = As<EFI_GET_TIME>(UnprovidedGetTime);
  rt->SetTime = As<EFI_SET_TIME>(UnprovidedSetTime);
  rt->GetWakeupTime = As<EFI_GET_WAKEUP_TIME>(UnprovidedGetWakeupTime);
  rt->SetWakeupTime = As<EFI_SET_WAKEUP_TIME>(UnprovidedSetWakeupTime);
  rt->SetVirtualAddressMap = As<EFI_SET_VIRTUAL_ADDRESS_MAP>(UnprovidedSetVirtualAddressMap);
  rt->ConvertPointer = As<EFI_CONVERT_POINTER>(UnprovidedConvertPointer);
  rt->GetVariable = GetVariable;
  rt->GetNextVariableName = As<EFI_GET_NEXT_VARIABLE_NAME>(UnprovidedGetNextVariableName);
  rt->SetVariable = As<EFI_SET_VARIABLE>(UnprovidedSetVariable);
  rt->GetNextHighMonotonicCount = As<EFI_GET_NEXT_HIGH_MONO_COUNT>(UnprovidedGetNextHighMonotonicCount);
  rt->ResetSystem = As<EFI_RESET_SYSTEM>(UnprovidedResetSystem);
  rt->UpdateCapsule = As<EFI_UPDATE_CAPSULE>(UnprovidedUpdateCapsule);
  rt->QueryCapsuleCapabilities = As<EFI_QUERY_CAPSULE_CAPABILITIES>(UnprovidedQueryCapsuleCapabilities);
  rt->QueryVariableInfo = As<EFI_QUERY_VARIABLE_INFO>(UnprovidedQueryVariableInfo);
  // Must stay last: the CRC covers every slot, so one changed afterwards would make it stale.
  rt->Hdr.CRC32 = Crc32(rt, sizeof(EFI_RUNTIME_SERVICES));
  return rt;
}

}  // namespace qv::loader
