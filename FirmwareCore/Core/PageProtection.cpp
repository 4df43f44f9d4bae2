/*
 * Keeps one protector for the whole program and forwards each request to it, or does nothing
 * without one.
 */
#include "PageProtection.h"

namespace qv::firmware {

namespace {

PageProtector mProtector;

}  // namespace

void SetPageProtector(PageProtector protector) { mProtector = protector; }

void ProtectPages(uint64_t address, uint64_t size, uint32_t access) {
  if (mProtector != nullptr) {
    mProtector(address, size, access);
  }
}

}  // namespace qv::firmware
