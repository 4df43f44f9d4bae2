#include <Fuzz/Findings.h>

#include <Firmware/AfterEntryCalls.h>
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

// What the Debug Mask members owe a conforming caller once the entry has
// returned: GetDebugMask stores a 32-bit level zero-extended, the low 32
// bits of the last SetDebugMask's value once there was one, and refuses a
// NULL cell with EFI_INVALID_PARAMETER; SetDebugMask succeeds.
std::optional<std::string> BrokenDebugMaskMember(const RunResult& r) {
  namespace fs = contract::scenario;
  if (r.debugMask && (r.debugMask->status != kEfiSuccess || (r.debugMask->level >> 32) != 0)) {
    return "GetDebugMask after the entry returned " + StatusName(r.debugMask->status) + " with " +
           HexAddress(r.debugMask->level);
  }
  std::optional<uint64_t> set;  // the level a SetDebugMask of a value left
  for (size_t i = 0; i < r.afterEntry.size() && i < r.afterEntryCalls.size(); ++i) {
    const AfterEntryCall& call = r.afterEntryCalls[i];
    const AfterEntryOutcome& o = r.afterEntry[i];
    if (!o.made || call.protocol != contract::kDebugMaskProtocol) continue;
    const CallArgument& mask = call.arguments[1];
    const std::string what = "after-entry call " + std::to_string(i) + " " + CallText(call) + " returned " +
                             StatusName(o.status);
    if (call.member == contract::kSetDebugMask) {
      if (o.status != kEfiSuccess) return what;
      set = mask.kind == fs::Argument::kValue ? std::optional<uint64_t>(static_cast<uint32_t>(mask.value)) : std::nullopt;
    } else if (mask.kind == fs::Argument::kValue && mask.value == 0) {
      if (o.status != kEfiInvalidParameter) return what + " for a NULL cell";
    } else if (mask.kind == fs::Argument::kOutCell && !o.outCells.empty()) {
      uint64_t level = o.outCells.back();
      if (o.status != kEfiSuccess || (level >> 32) != 0 || (set && level != *set)) {
        return what + ", level " + HexAddress(level) + (set ? " after SetDebugMask of " + HexAddress(*set) : "");
      }
    }
  }
  return std::nullopt;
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
  if (auto broken = BrokenDebugMaskMember(r)) {
    return Finding{std::string(kDebugMaskMember), *broken, std::string(kDebugMaskMember)};
  }
  return std::nullopt;
}

}  // namespace qv::emu::fuzz
