// Runtime services (UEFI 2.10, 8): the variable services over a store the
// scenario fills; every other slot reports its call and ends the run.
#include "Firmware.h"

#include "Bytes.h"
#include "Pool.h"
#include "ServiceGate.h"

namespace qv::firmware {

namespace {

constexpr UINT32 kMaxVariables = 32;
constexpr UINT32 kMaxNameChars = 128;
constexpr UINT32 kMaxDataBytes = 1024;

// The name is kept without its NUL, so 128 characters fill the array and nameChars alone tells
// where it ends.
struct Variable {
  bool inUse;
  EFI_GUID vendor;
  UINT32 attributes;
  UINT32 nameChars;
  CHAR16 name[kMaxNameChars];
  UINT32 dataSize;
  UINT8 data[kMaxDataBytes];
};

Variable mVariables[kMaxVariables];

// The length of a NUL-terminated name, or kMaxNameChars + 1 when longer
// than any stored name can be.
UINT32 NameLength(const CHAR16* name) {
  // Reads no further than name[128]: 128 characters and a NUL give 128, anything longer gives 129,
  // a length that Find matches to no slot and Store refuses.
  UINT32 n = 0;
  while (n <= kMaxNameChars && name[n] != 0) {
    ++n;
  }
  return n;
}

Variable* Find(const CHAR16* name, UINT32 chars, const EFI_GUID& vendor) {
  for (Variable& v : mVariables) {
    if (v.inUse && v.nameChars == chars && SameBytes(v.name, name, 2ull * chars) &&
        SameBytes(&v.vendor, &vendor, sizeof vendor)) {
      return &v;
    }
  }
  return nullptr;
}

bool Store(const CHAR16* name, UINT32 chars, const EFI_GUID& vendor, UINT32 attributes, const VOID* data,
           UINT64 size) {
  // Both limits come before a slot is touched, so a refused call leaves the store as it was and
  // the cast of size to 32 bits below loses nothing.
  if (chars > kMaxNameChars || size > kMaxDataBytes) {
    return false;
  }
  Variable* v = Find(name, chars, vendor);
  // Only a new name looks for a free slot; a known one is overwritten where it stands, so a name
  // and vendor pair never takes two slots.
  for (UINT32 i = 0; v == nullptr && i < kMaxVariables; ++i) {
    if (!mVariables[i].inUse) {
      v = &mVariables[i];
    }
  }
  if (v == nullptr) {
    return false;
  }
  v->inUse = true;
  v->vendor = vendor;
  v->attributes = attributes;
  v->nameChars = chars;
  CopyBytes(v->name, name, 2ull * chars);
  v->dataSize = static_cast<UINT32>(size);
  CopyBytes(v->data, data, size);
  return true;
}

EFI_STATUS EFIAPI GetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                              VOID* Data) {
  QV_SERVICE("GetVariable");
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  Variable* v = Find(VariableName, NameLength(VariableName), *VendorGuid);
  if (v == nullptr) {
    return scope.Return(EFI_NOT_FOUND);
  }
  // The caller's size is saved before the real one replaces it: with 4 bytes offered for a
  // variable of 16, the caller gets EFI_BUFFER_TOO_SMALL and finds 16 in DataSize.
  UINTN have = *DataSize;
  *DataSize = v->dataSize;
  if (have < v->dataSize) {
    return scope.Return(EFI_BUFFER_TOO_SMALL);
  }
  // Tested after the size, so that a null Data with a size of 0 can ask how large a non-empty
  // variable is.
  if (Data == nullptr) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  CopyBytes(Data, v->data, v->dataSize);
  if (Attributes != nullptr) {
    *Attributes = v->attributes;
  }
  return scope.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI SetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                              VOID* Data) {
  QV_SERVICE("SetVariable");
  if (VariableName == nullptr || VendorGuid == nullptr || (DataSize != 0 && Data == nullptr) ||
      VariableName[0] == 0) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  UINT32 chars = NameLength(VariableName);
  // Either zero deletes, so no empty variable is stored from here, though AddVariable can store
  // one.
  if (DataSize == 0 || Attributes == 0) {
    Variable* v = Find(VariableName, chars, *VendorGuid);
    if (v == nullptr) {
      return scope.Return(EFI_NOT_FOUND);
    }
    // Clearing the flag is enough: Find and Store test it before they use a slot.
    v->inUse = false;
    return scope.Return(EFI_SUCCESS);
  }
  return scope.Return(Store(VariableName, chars, *VendorGuid, Attributes, Data, DataSize) ? EFI_SUCCESS
                                                                                          : EFI_OUT_OF_RESOURCES);
}

}  // namespace

bool AddVariable(const VariableSpec& spec) {
  return Store(spec.name, spec.nameChars, spec.vendor, spec.attributes, spec.data.data, spec.data.size);
}

void ResetVariables() {
  for (Variable& v : mVariables) {
    v.inUse = false;
  }
}

EFI_RUNTIME_SERVICES* BuildRuntimeServices(UINT32 revision) {
  auto* rt = static_cast<EFI_RUNTIME_SERVICES*>(FirmwareAllocate(sizeof(EFI_RUNTIME_SERVICES), 8));
  if (rt == nullptr) {
    return nullptr;
  }
  rt->Hdr = EFI_TABLE_HEADER{EFI_RUNTIME_SERVICES_SIGNATURE, revision, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  FillUnprovidedSlots(contract::ServiceTable::kRuntime, reinterpret_cast<VOID**>(&rt->GetTime));
  rt->GetVariable = GetVariable;
  rt->SetVariable = SetVariable;
  rt->Hdr.CRC32 = Crc32(rt, sizeof(EFI_RUNTIME_SERVICES));
  return rt;
}

}  // namespace qv::firmware
