/*
 * Keeps one running count per service name and decides, from the scenario last stored, which
 * numbered call of a service gets an injected status. EnterService and UnprovidedService both find
 * or add their entry through CountFor, and the two count accessors read the same table.
 */
#include "Services.h"

#include "FailableServices.h"
#include "Memory.h"

namespace qv::loader {

namespace {

constexpr UINT32 kMaxServices = 64;

Scenario mScenario;
ServiceCount mCounts[kMaxServices];
UINT32 mCountTotal;

ServiceCount* CountFor(const char* name, BOOLEAN provided) {
  for (UINT32 i = 0; i < mCountTotal; ++i) {
    if (SameText(mCounts[i].name, name)) {
      return &mCounts[i];
    }
  }
  if (mCountTotal == kMaxServices) {
    return nullptr;
  }
  // The entry keeps the name pointer itself, so the text must outlive the table. The first call
  // under a name fixes `provided`.
  mCounts[mCountTotal] = ServiceCount{name, 0, 0, provided};
  return &mCounts[mCountTotal++];
}

}  // namespace

void SetServiceFailures(const Scenario& scenario) { mScenario = scenario; }

bool EnterService(const char* name, EFI_STATUS* status) {
  ServiceCount* count = CountFor(name, TRUE);
  // A 65th distinct name has no entry: its calls are neither counted nor failed.
  if (count == nullptr) {
    return false;
  }
  ++count->calls;
  for (UINT32 i = 0; i < mScenario.failureCount; ++i) {
    const ServiceFailure& failure = mScenario.failures[i];
    // The count is already raised here, so failure.call 1 means the first call.
    if (SameText(failure.service, name) && failure.call == count->calls) {
      ++count->injected;
      *status = failure.status;
      return true;
    }
  }
  return false;
}

EFI_STATUS UnprovidedService(const char* name) {
  ServiceCount* count = CountFor(name, FALSE);
  if (count != nullptr) {
    ++count->calls;
  }
  return EFI_UNSUPPORTED;
}

UINT32 ServiceCountTotal() { return mCountTotal; }

const ServiceCount& ServiceCountAt(UINT32 index) { return mCounts[index]; }

bool IsFailableService(const char* name) {
  for (const char* candidate : kFailableServices) {
    if (SameText(candidate, name)) {
      return true;
    }
  }
  return false;
}

}  // namespace qv::loader
