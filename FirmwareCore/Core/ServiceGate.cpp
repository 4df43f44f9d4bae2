#include "ServiceGate.h"

#include "ReportChannel.h"

namespace qv::firmware {

namespace {

FailureSpec mFailures[kMaxFailures];
UINT32 mFailureCount;
UINT64 mCalls[contract::kServiceCount];
UINT32 mCurrent = contract::kServiceCount;
UINT64 mCurrentCaller;
StopHandler mStop;

}  // namespace

void SetServiceFailures(const FailureSpec* failures, UINT32 count) {
  mFailureCount = count < kMaxFailures ? count : kMaxFailures;
  for (UINT32 i = 0; i < mFailureCount; ++i) {
    mFailures[i] = failures[i];
  }
}

void ResetServiceGate() {
  mFailureCount = 0;
  for (UINT64& c : mCalls) {
    c = 0;
  }
  mCurrent = contract::kServiceCount;
  mCurrentCaller = 0;
}

void SetStopHandler(StopHandler handler) { mStop = handler; }

void StopRun() {
  if (mStop != nullptr) {
    mStop();
  }
}

UINT32 CurrentService() { return mCurrent; }
UINT64 CurrentCaller() { return mCurrentCaller; }
UINT64 ServiceCalls(UINT32 service) { return service < contract::kServiceCount ? mCalls[service] : 0; }

ServiceScope::ServiceScope(UINT32 service, UINT64 caller, UINT64 stack)
    : service_(service), caller_(caller), outer_(mCurrent), outerCaller_(mCurrentCaller) {
  UINT64 n = ++mCalls[service];
  for (UINT32 i = 0; i < mFailureCount; ++i) {
    if (mFailures[i].service == service && mFailures[i].call == n) {
      injected_ = true;
      injectedStatus_ = mFailures[i].status;
      break;
    }
  }
  mCurrent = service;
  mCurrentCaller = caller;
  Report(report::Call{service, 0, caller, stack});
}

ServiceScope::~ServiceScope() {
  Report(report::Return{service_, injected_ ? 1u : 0u, status_});
  mCurrent = outer_;
  mCurrentCaller = outerCaller_;
}

bool ServiceScope::Injected(EFI_STATUS* status) const {
  if (injected_) {
    *status = injectedStatus_;
  }
  return injected_;
}

EFI_STATUS ServiceScope::Return(EFI_STATUS status) {
  status_ = status;
  return status;
}

EFI_STATUS UnprovidedService(UINT32 service, UINT64 caller, UINT64 stack) {
  ++mCalls[service];
  Report(report::Call{service, 0, caller, stack});
  Report(report::Unprovided{service, 0, caller});
  StopRun();
  return EFI_UNSUPPORTED;
}

}  // namespace qv::firmware
