// The handle database (UEFI 2.10, 7.3): handles in creation order, each
// with its protocol interfaces in installation order. A handle is the
// address of its record.
#pragma once

#include <Uefi.h>

namespace qv::firmware {

struct ProtocolEntry {
  EFI_GUID guid;
  VOID* interface;
};

inline constexpr UINT32 kMaxHandles = 32;
inline constexpr UINT32 kMaxProtocolsPerHandle = 8;

struct HandleRecord {
  BOOLEAN inUse;
  UINT32 protocolCount;
  ProtocolEntry protocols[kMaxProtocolsPerHandle];
};

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b);

// NULL *Handle makes a new handle. False (nothing changed) when a GUID
// repeats in `entries` or is already on the handle, when *Handle is not a
// handle, or when the database is full.
bool InstallProtocols(EFI_HANDLE* handle, const ProtocolEntry* entries, UINT32 count);
// Every (GUID, interface) pair must be on the handle, else false and
// nothing changes. A handle left without protocols goes away.
bool UninstallProtocols(EFI_HANDLE handle, const ProtocolEntry* entries, UINT32 count);
bool IsHandle(EFI_HANDLE handle);
// The interface of `guid` on `handle`, or NULL.
VOID* FindInterface(EFI_HANDLE handle, const EFI_GUID& guid);
// Handles that carry `guid` (every handle when `guid` is NULL), in order.
UINT32 HandlesWith(const EFI_GUID* guid, EFI_HANDLE* out, UINT32 capacity);
const HandleRecord* HandleRecordOf(EFI_HANDLE handle);

// Empties the database (a new run, or a new host test).
void ResetHandles();

}  // namespace qv::firmware
