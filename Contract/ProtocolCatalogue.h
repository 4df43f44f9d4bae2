// The protocols a scenario may call once the image's entry has returned, as
// the drivers that come after it would: each one's GUID, its members in
// table order, where each member's pointer sits in the interface and what
// a conforming caller passes for each parameter. The firmware makes the
// calls from this table; the scenario reader, the sweep's rules, the fuzzer
// and the reports name protocols and members from it. Written from the
// protocols' own definitions, not from the driver's headers, so a layout
// mistake is not shared between the driver and its checks. Freestanding.
#pragma once

#include <stdint.h>

#include <Contract/Guids.h>
#include <Contract/ScenarioFormat.h>
#include <Contract/ServiceCatalogue.h>

namespace qv::contract {

inline constexpr uint32_t kMaxProtocolMembers = 4;

struct ProtocolMember {
  const char* name;
  uint32_t offset;  // of the member's function pointer in the interface
  uint32_t parameterCount;
  // What a conforming caller passes: the interface, the address of a
  // UINTN the member fills, or a plain value.
  scenario::Argument parameters[scenario::kMaxCallArguments];
  const char* parameterNames[scenario::kMaxCallArguments];
};

struct ProtocolInfo {
  const char* name;
  guids::Value guid;
  uint32_t memberCount;
  ProtocolMember members[kMaxProtocolMembers];
};

namespace detail {
constexpr scenario::Argument kThis = scenario::Argument::kThis;
constexpr scenario::Argument kOut = scenario::Argument::kOutCell;
constexpr scenario::Argument kValue = scenario::Argument::kValue;
}  // namespace detail

// clang-format off
inline constexpr ProtocolInfo kProtocols[] = {
    // A UINT64 Revision, then GetDebugMask (This, UINTN *CurrentDebugMask)
    // and SetDebugMask (This, UINTN NewDebugMask), EFIAPI, each returning
    // an EFI_STATUS.
    {"DebugMask", guids::kDebugMaskProtocol, 2,
     {{"GetDebugMask", 8, 2, {detail::kThis, detail::kOut}, {"This", "CurrentDebugMask"}},
      {"SetDebugMask", 16, 2, {detail::kThis, detail::kValue}, {"This", "NewDebugMask"}}}},
};
// clang-format on

inline constexpr uint32_t kProtocolCount = sizeof(kProtocols) / sizeof(kProtocols[0]);

// Index into kProtocols, or kProtocolCount.
constexpr uint32_t ProtocolIndex(const char* name) {
  for (uint32_t i = 0; i < kProtocolCount; ++i) {
    if (SameName(kProtocols[i].name, name)) {
      return i;
    }
  }
  return kProtocolCount;
}

// Index into the protocol's members, or its memberCount.
constexpr uint32_t MemberIndex(const ProtocolInfo& protocol, const char* name) {
  for (uint32_t i = 0; i < protocol.memberCount; ++i) {
    if (SameName(protocol.members[i].name, name)) {
      return i;
    }
  }
  return protocol.memberCount;
}

inline constexpr uint32_t kDebugMaskProtocol = ProtocolIndex("DebugMask");
inline constexpr uint32_t kGetDebugMask = MemberIndex(kProtocols[kDebugMaskProtocol], "GetDebugMask");
inline constexpr uint32_t kSetDebugMask = MemberIndex(kProtocols[kDebugMaskProtocol], "SetDebugMask");

constexpr bool ProtocolCatalogueIsConsistent() {
  for (uint32_t i = 0; i < kProtocolCount; ++i) {
    const ProtocolInfo& p = kProtocols[i];
    if (ProtocolIndex(p.name) != i || p.memberCount == 0 || p.memberCount > kMaxProtocolMembers) {
      return false;
    }
    for (uint32_t m = 0; m < p.memberCount; ++m) {
      const ProtocolMember& member = p.members[m];
      if (MemberIndex(p, member.name) != m || member.offset % 8 != 0 ||
          member.parameterCount > scenario::kMaxCallArguments) {
        return false;
      }
    }
  }
  return kDebugMaskProtocol < kProtocolCount && kGetDebugMask < kProtocols[kDebugMaskProtocol].memberCount &&
         kSetDebugMask < kProtocols[kDebugMaskProtocol].memberCount;
}
static_assert(ProtocolCatalogueIsConsistent());

}  // namespace qv::contract
