/*
 * Resolves the catalogue indices of an after-entry call and words the call for people to read.
 * CallText joins the protocol, member, arguments and lookup service from the other helpers, while
 * ConformingArguments works from a member's parameter kinds to an argument list.
 */
#include <Firmware/AfterEntryCalls.h>

#include <Firmware/ServiceName.h>

#include <cstdio>

namespace qv::emu {

namespace fs = contract::scenario;

// The indices are not checked: call.protocol must lie within kProtocols, and call.member within
// that protocol's members.
const contract::ProtocolInfo& ProtocolOf(const AfterEntryCall& call) { return contract::kProtocols[call.protocol]; }

const contract::ProtocolMember& MemberOf(const AfterEntryCall& call) {
  return ProtocolOf(call).members[call.member];
}

std::string LookupService(fs::Lookup lookup) {
  constexpr ServiceName kLocate = "LocateProtocol";
  constexpr ServiceName kHandle = "HandleProtocol";
  return lookup == fs::Lookup::kImageHandle ? kHandle : kLocate;
}

std::string ArgumentText(const CallArgument& argument) {
  switch (argument.kind) {
    case fs::Argument::kThis: return "this";
    case fs::Argument::kOutCell: return "out";
    case fs::Argument::kValue: break;
  }
  if (argument.value == 0) {
    return "0";
  }
  // "0x", up to 16 digits and the terminator take 19 bytes, so any 64-bit value fits.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(argument.value));
  return text;
}

std::string CallText(const AfterEntryCall& call) {
  std::string text = std::string(ProtocolOf(call).name) + "." + MemberOf(call).name + "(";
  for (size_t i = 0; i < call.arguments.size(); ++i) {
    text += (i == 0 ? "" : ", ") + ArgumentText(call.arguments[i]);
  }
  return text + ") by " + LookupService(call.lookup);
}

std::optional<std::vector<CallArgument>> ConformingArguments(const contract::ProtocolMember& member) {
  std::vector<CallArgument> arguments;
  for (uint32_t i = 0; i < member.parameterCount; ++i) {
    if (member.parameters[i] == fs::Argument::kValue) {
      // One plain value voids the whole list; a member without parameters gives an empty list
      // instead.
      return std::nullopt;
    }
    arguments.push_back(CallArgument{member.parameters[i], 0});
  }
  return arguments;
}

}  // namespace qv::emu
