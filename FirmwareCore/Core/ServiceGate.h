// What every service does on entry and exit: report the call (the call
// log), count it by service and apply an injected failure (the Nth call of
// a service returns the scenario's status and does nothing else). A call
// of a service the firmware does not provide is reported and ends the run.
#pragma once

#include <Uefi.h>

#include <Contract/ServiceCatalogue.h>

#include "Scenario.h"

namespace qv::firmware {

void SetServiceFailures(const FailureSpec* failures, UINT32 count);
// Forgets the counts (a new run, or a new host test).
void ResetServiceGate();

// Ends the run when a service the firmware does not provide is called
// (a platform hook; the default only reports).
using StopHandler = void (*)();
void SetStopHandler(StopHandler handler);
// Ends the run through the handler (returns when there is none: host tests).
void StopRun();

// The service running now (contract::kServiceCount when none): a fault inside the
// firmware is reported against it.
UINT32 CurrentService();
UINT64 CurrentCaller();
UINT64 ServiceCalls(UINT32 service);

// A service's entry and exit, in the order they happen.
class ServiceScope {
 public:
  // `caller` is the image's return address; `stack` the address that holds
  // it (the caller's stack pointer at the call).
  ServiceScope(UINT32 service, UINT64 caller, UINT64 stack);
  ~ServiceScope();
  ServiceScope(const ServiceScope&) = delete;
  ServiceScope& operator=(const ServiceScope&) = delete;

  // True with the injected status when this call is to fail.
  bool Injected(EFI_STATUS* status) const;
  // The status the call returns (for the report); returns it.
  EFI_STATUS Return(EFI_STATUS status);
  UINT64 Caller() const { return caller_; }
  UINT32 Service() const { return service_; }

 private:
  UINT32 service_;
  UINT64 caller_;
  UINT32 outer_;
  UINT64 outerCaller_;
  bool injected_ = false;
  EFI_STATUS injectedStatus_ = 0;
  EFI_STATUS status_ = 0;
};

// Reports a call of a service the firmware does not provide and stops.
EFI_STATUS UnprovidedService(UINT32 service, UINT64 caller, UINT64 stack);

}  // namespace qv::firmware

// The image's return address inside a service, and where it is stored.
#define QV_CALLER()  (reinterpret_cast<UINT64> (__builtin_return_address (0)))
#define QV_CALLER_STACK()  (reinterpret_cast<UINT64> (__builtin_frame_address (0)) + 8)

// Opens the service's scope; returns the injected status when this call fails.
#define QV_SERVICE(Name)                                                                   \
  static constexpr UINT32 kThisService = ::qv::contract::ServiceIndex (Name);              \
  static_assert (kThisService < ::qv::contract::kServiceCount, "service not in catalogue"); \
  ::qv::firmware::ServiceScope scope (kThisService, QV_CALLER (), QV_CALLER_STACK ());     \
  if (EFI_STATUS injected; scope.Injected (&injected)) {                                    \
    return scope.Return (injected);                                                        \
  }

// The same for services without a status (RaiseTPL, RestoreTPL, CopyMem, SetMem).
#define QV_VOID_SERVICE(Name)                                                              \
  static constexpr UINT32 kThisService = ::qv::contract::ServiceIndex (Name);              \
  static_assert (kThisService < ::qv::contract::kServiceCount, "service not in catalogue"); \
  ::qv::firmware::ServiceScope scope (kThisService, QV_CALLER (), QV_CALLER_STACK ())

namespace qv::firmware {

// The table slot of a service the firmware does not provide: it reports
// the call and ends the run. An EFIAPI function that ignores its arguments
// is safe to call with any argument list: the caller owns the stack
// (UEFI 2.10, 2.3.4.2).
template <UINT32 Index>
EFI_STATUS EFIAPI UnprovidedSlot() {
  return UnprovidedService(Index, QV_CALLER(), QV_CALLER_STACK());
}

// Points every slot of `table` whose service is not provided at its
// UnprovidedSlot; `slots` is the table's first function pointer.
template <UINT32 Index = 0>
void FillUnprovidedSlots(contract::ServiceTable table, VOID** slots) {
  if constexpr (Index < contract::kServiceCount) {
    if (contract::kServices[Index].table == table && !contract::kServices[Index].provided) {
      slots[contract::kServices[Index].slot] = reinterpret_cast<VOID*>(&UnprovidedSlot<Index>);
    }
    FillUnprovidedSlots<Index + 1>(table, slots);
  }
}

// The UnprovidedSlot of a service (by its catalogue index, found at compile
// time: contract::ServiceIndex("Name")), for tables whose slots are not plain
// pointer arrays.
template <typename Slot, UINT32 Index>
Slot UnprovidedSlotOf() {
  static_assert(Index < contract::kServiceCount, "service not in catalogue");
  return reinterpret_cast<Slot>(reinterpret_cast<VOID*>(&UnprovidedSlot<Index>));
}

}  // namespace qv::firmware
