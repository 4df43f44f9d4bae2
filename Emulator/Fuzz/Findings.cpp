#include <Fuzz/Findings.h>

#include <Firmware/Guid.h>
#include <Firmware/ServiceName.h>
#include <Firmware/Status.h>

#include <algorithm>

namespace qv::emu::fuzz {

namespace {

bool Injected(const RunResult& r, std::string_view service) {
  return std::any_of(r.calls.begin(), r.calls.end(),
                     [&](const ServiceCallRecord& c) { return c.injected && c.service == service; });
}

size_t DebugMaskCount(const RunResult& r) {
  return static_cast<size_t>(std::count_if(r.imageHandleProtocols.begin(), r.imageHandleProtocols.end(),
                                           [](const ProtocolEntry& p) { return p.guid == guids::kDebugMaskProtocol; }));
}

}  // namespace

std::optional<Finding> JudgeRun(const RunResult& r) {
  if (r.memoryFault) {
    const MemoryFault& f = *r.memoryFault;
    std::string site = f.imageOffset ? "image+" + HexAddress(*f.imageOffset) : f.service;
    return Finding{std::string(kMemoryFault), DescribeMemoryFault(f),
                   std::string(kMemoryFault) + " " + f.kind + " " + f.access + " " + site};
  }
  if (r.stop == StopKind::Hang) {
    return Finding{std::string(kHang), r.stopMessage, std::string(kHang)};
  }
  if (r.stop != StopKind::Returned || !r.status) {
    return Finding{std::string(kGuestFault), r.stopMessage, std::string(kGuestFault)};
  }
  // A buffer is the driver's to keep only when its FreePool was failed.
  constexpr ServiceName kFreePool = "FreePool";
  if (!r.poolLeaks.empty() && !Injected(r, kFreePool.name)) {
    const PoolBlock& b = r.poolLeaks.front();
    return Finding{std::string(kPoolLeak),
                   std::to_string(r.poolLeaks.size()) + " pool buffer(s) not freed, the first " +
                       std::to_string(b.size) + " bytes at " + HexAddress(b.address) + " from " + b.owner,
                   std::string(kPoolLeak)};
  }
  // The Debug Mask protocol stays on the image handle exactly when the entry
  // succeeds (the tear-down removes it on an error), once; unless a failure
  // was injected into its own install or removal.
  constexpr ServiceName kInstall = "InstallMultipleProtocolInterfaces";
  constexpr ServiceName kUninstall = "UninstallMultipleProtocolInterfaces";
  if (!Injected(r, kInstall.name) && !Injected(r, kUninstall.name)) {
    size_t count = DebugMaskCount(r);
    bool error = (*r.status & kErrorBit) != 0;
    if (count > 1 || (count == 1) == error) {
      return Finding{std::string(kDebugMask),
                     "the Debug Mask protocol is on the image handle " + std::to_string(count) +
                         " time(s) after the entry returned " + StatusName(*r.status),
                     std::string(kDebugMask)};
    }
  }
  return std::nullopt;
}

}  // namespace qv::emu::fuzz
