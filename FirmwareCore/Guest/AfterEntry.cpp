#include "AfterEntry.h"

#include <Contract/ProtocolCatalogue.h>

#include "Bytes.h"
#include "Guids.h"
#include "Handles.h"
#include "ImageCall.h"
#include "Report.h"

namespace qv::firmware {

namespace {

namespace scenario = contract::scenario;
using contract::kDebugMaskProtocol;
using contract::kGetDebugMask;
using contract::kProtocols;
using contract::ProtocolInfo;
using contract::ProtocolMember;

// The calling driver's own variables: the GUID it looks up, the interface
// pointer the lookup fills, and the cells a member fills.
EFI_GUID mGuid;
VOID* mInterface;
UINT64 mOutCells[scenario::kMaxCallArguments];

UINT64 Address(const VOID* p) { return reinterpret_cast<UINT64>(p); }

// The member's function pointer, read from the interface as a caller would.
UINT64 MemberFunction(const VOID* interface, const ProtocolMember& member) {
  UINT64 function;
  CopyBytes(&function, static_cast<const UINT8*>(interface) + member.offset, sizeof function);
  return function;
}

void ProbeDebugMask(EFI_HANDLE imageHandle, UINT64 stackTop) {
  const ProtocolInfo& protocol = kProtocols[kDebugMaskProtocol];
  VOID* interface = FindInterface(imageHandle, guids::Efi(protocol.guid));
  if (interface == nullptr) {
    return;
  }
  mOutCells[0] = scenario::kOutCellFill;
  CallArguments arguments = {Address(interface), Address(&mOutCells[0]), 0, 0};
  EFI_STATUS status = CallImage(MemberFunction(interface, protocol.members[kGetDebugMask]), arguments, stackTop);
  ReportDebugMask(status, mOutCells[0]);
}

void MakeCall(UINT32 index, const AfterEntryCallSpec& call, EFI_SYSTEM_TABLE* systemTable, EFI_HANDLE imageHandle,
              UINT64 stackTop) {
  const ProtocolInfo& protocol = kProtocols[call.protocol];
  mGuid = guids::Efi(protocol.guid);
  mInterface = nullptr;
  EFI_BOOT_SERVICES* boot = systemTable->BootServices;
  UINT64 lookupFunction = 0;
  CallArguments lookup = {};
  if (call.lookup == scenario::Lookup::kLocateProtocol) {
    lookupFunction = Address(reinterpret_cast<const VOID*>(boot->LocateProtocol));
    lookup[0] = Address(&mGuid);
    lookup[2] = Address(&mInterface);
  } else {
    lookupFunction = Address(reinterpret_cast<const VOID*>(boot->HandleProtocol));
    lookup[0] = Address(imageHandle);
    lookup[1] = Address(&mGuid);
    lookup[2] = Address(&mInterface);
  }
  EFI_STATUS found = CallImage(lookupFunction, lookup, stackTop);
  if (EFI_ERROR(found) || mInterface == nullptr) {
    ReportAfterEntryCall(index, found, false, 0, nullptr, 0);
    return;
  }
  CallArguments arguments = {};
  UINT32 outs[scenario::kMaxCallArguments];
  UINT32 outCount = 0;
  for (UINT32 i = 0; i < call.argumentCount; ++i) {
    switch (call.kinds[i]) {
      case scenario::Argument::kThis:
        arguments[i] = Address(mInterface);
        break;
      case scenario::Argument::kOutCell:
        mOutCells[i] = scenario::kOutCellFill;
        arguments[i] = Address(&mOutCells[i]);
        outs[outCount++] = i;
        break;
      case scenario::Argument::kValue:
        arguments[i] = call.values[i];
        break;
    }
  }
  EFI_STATUS status = CallImage(MemberFunction(mInterface, protocol.members[call.member]), arguments, stackTop);
  UINT64 values[scenario::kMaxCallArguments];
  for (UINT32 i = 0; i < outCount; ++i) {
    values[i] = mOutCells[outs[i]];
  }
  ReportAfterEntryCall(index, found, true, status, values, outCount);
}

}  // namespace

void RunAfterEntryCalls(const Scenario& scenario, EFI_SYSTEM_TABLE* systemTable, EFI_HANDLE imageHandle) {
  ProbeDebugMask(imageHandle, scenario.imageStackTop);
  for (UINT32 i = 0; i < scenario.afterEntryCount; ++i) {
    MakeCall(i, scenario.afterEntry[i], systemTable, imageHandle, scenario.imageStackTop);
  }
}

}  // namespace qv::firmware
