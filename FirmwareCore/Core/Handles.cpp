/*
 * Keeps handle records in a fixed array and their creation order in a separate list of indexes. A
 * record never moves, because its address is the handle that callers hold; removal edits the order
 * list instead. Handles passed in are matched against live records before use. Installing and
 * uninstalling make all their checks first and change records afterwards, so a refusal leaves
 * nothing half done.
 */
#include "Handles.h"

#include "Bytes.h"

namespace qv::firmware {

namespace {

HandleRecord mHandles[kMaxHandles];
// Creation order: mOrder[0..mHandleCount) index mHandles.
UINT32 mOrder[kMaxHandles];
UINT32 mHandleCount;

// Compares addresses without reading through `handle`, so null or a foreign pointer just gives
// nullptr.
HandleRecord* Record(EFI_HANDLE handle) {
  for (UINT32 i = 0; i < mHandleCount; ++i) {
    if (&mHandles[mOrder[i]] == handle) {
      return &mHandles[mOrder[i]];
    }
  }
  return nullptr;
}

HandleRecord* CreateHandle() {
  if (mHandleCount == kMaxHandles) {
    return nullptr;
  }
  // Takes the lowest free slot but goes last in the order: with slots 0, 1, 2 in use, removing 0
  // and creating again gives the order 1, 2, 0.
  for (UINT32 i = 0; i < kMaxHandles; ++i) {
    if (!mHandles[i].inUse) {
      mHandles[i] = HandleRecord{};
      mHandles[i].inUse = TRUE;
      mOrder[mHandleCount++] = i;
      return &mHandles[i];
    }
  }
  return nullptr;
}

void RemoveHandle(HandleRecord* record) {
  UINT32 index = static_cast<UINT32>(record - mHandles);
  UINT32 out = 0;
  for (UINT32 i = 0; i < mHandleCount; ++i) {
    if (mOrder[i] != index) {
      mOrder[out++] = mOrder[i];
    }
  }
  mHandleCount = out;
  record->inUse = FALSE;
}

INT32 ProtocolIndex(const HandleRecord& record, const EFI_GUID& guid) {
  for (UINT32 i = 0; i < record.protocolCount; ++i) {
    if (SameGuid(record.protocols[i].guid, guid)) {
      return static_cast<INT32>(i);
    }
  }
  return -1;
}

}  // namespace

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return SameBytes(&a, &b, sizeof(EFI_GUID)); }

bool InstallProtocols(EFI_HANDLE* handle, const ProtocolEntry* entries, UINT32 count) {
  // Repeats within `entries` need their own check, as the one against the record sees only what is
  // already installed.
  for (UINT32 i = 0; i < count; ++i) {
    for (UINT32 j = 0; j < i; ++j) {
      if (SameGuid(entries[i].guid, entries[j].guid)) {
        return false;
      }
    }
  }
  HandleRecord* record = nullptr;
  if (*handle != nullptr) {
    record = Record(*handle);
    if (record == nullptr) {
      return false;
    }
    for (UINT32 i = 0; i < count; ++i) {
      if (ProtocolIndex(*record, entries[i].guid) >= 0) {
        return false;
      }
    }
    if (record->protocolCount + count > kMaxProtocolsPerHandle) {
      return false;
    }
  } else {
    // Checked before CreateHandle, so a refusal leaves no empty handle behind.
    if (count > kMaxProtocolsPerHandle) {
      return false;
    }
    record = CreateHandle();
    if (record == nullptr) {
      return false;
    }
  }
  for (UINT32 i = 0; i < count; ++i) {
    record->protocols[record->protocolCount++] = entries[i];
  }
  *handle = record;
  return true;
}

bool UninstallProtocols(EFI_HANDLE handle, const ProtocolEntry* entries, UINT32 count) {
  HandleRecord* record = Record(handle);
  if (record == nullptr) {
    return false;
  }
  for (UINT32 i = 0; i < count; ++i) {
    INT32 at = ProtocolIndex(*record, entries[i].guid);
    if (at < 0 || record->protocols[at].interface != entries[i].interface) {
      return false;
    }
  }
  for (UINT32 i = 0; i < count; ++i) {
    // Looked up again, because each removal shifts later entries down: of two at 0 and 1, the
    // second is at 0 once the first is gone.
    INT32 at = ProtocolIndex(*record, entries[i].guid);
    for (UINT32 k = static_cast<UINT32>(at) + 1; k < record->protocolCount; ++k) {
      record->protocols[k - 1] = record->protocols[k];
    }
    --record->protocolCount;
  }
  if (record->protocolCount == 0) {
    RemoveHandle(record);
  }
  return true;
}

bool IsHandle(EFI_HANDLE handle) { return Record(handle) != nullptr; }

VOID* FindInterface(EFI_HANDLE handle, const EFI_GUID& guid) {
  HandleRecord* record = Record(handle);
  if (record == nullptr) {
    return nullptr;
  }
  INT32 at = ProtocolIndex(*record, guid);
  // A protocol installed with a null interface looks the same here as one that is absent.
  return at < 0 ? nullptr : record->protocols[at].interface;
}

// The count stops at `capacity`, so a result equal to it may not be the full number.
UINT32 HandlesWith(const EFI_GUID* guid, EFI_HANDLE* out, UINT32 capacity) {
  UINT32 found = 0;
  for (UINT32 i = 0; i < mHandleCount && found < capacity; ++i) {
    HandleRecord& record = mHandles[mOrder[i]];
    if (guid == nullptr || ProtocolIndex(record, *guid) >= 0) {
      out[found++] = &record;
    }
  }
  return found;
}

const HandleRecord* HandleRecordOf(EFI_HANDLE handle) { return Record(handle); }

void ResetHandles() {
  for (HandleRecord& record : mHandles) {
    record = HandleRecord{};
  }
  // mOrder needs no clearing, since only its first mHandleCount entries are read.
  mHandleCount = 0;
}

}  // namespace qv::firmware
