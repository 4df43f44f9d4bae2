// The host's view of the calls made after the entry: the protocol and
// member each names in the firmware's catalogue, and the text the
// summary, messages and scenario files give them.
#pragma once

#include <Firmware/FirmwareConfig.h>
#include <Contract/ProtocolCatalogue.h>

#include <optional>
#include <string>

namespace qv::emu {

const contract::ProtocolInfo& ProtocolOf(const AfterEntryCall& call);
const contract::ProtocolMember& MemberOf(const AfterEntryCall& call);

// "LocateProtocol" or "HandleProtocol": the service the lookup calls.
std::string LookupService(contract::scenario::Lookup lookup);
// "this", "out", or the value ("0x100000040"; "0" for NULL).
std::string ArgumentText(const CallArgument& argument);
// "DebugMask.SetDebugMask(this, 0x100000040) by LocateProtocol"
std::string CallText(const AfterEntryCall& call);
// The member's parameters as a conforming caller fills them, when none of
// them is a plain value (GetDebugMask: this, out); nothing otherwise.
std::optional<std::vector<CallArgument>> ConformingArguments(const contract::ProtocolMember& member);

}  // namespace qv::emu
