// The firmware's tables of a scenario file: what the firmware is to fail,
// the variables and configuration tables it holds, the producers it
// installs and the calls it makes after the entry (docs/scenario.md).
#include <Scenario/ScenarioSections.h>

#include <algorithm>
#include <map>
#include <vector>

namespace qv::emu::reading {

namespace {

// A producer protocol: true (installed before the image), false (never) or
// "late" (after the dispatcher's first pass).
void ProducerTiming(Table& t, const std::string& key, bool& installed, bool& late, std::string& lateWhere) {
  const toml::node* node = t.Get(key);
  // A missing key leaves both flags and lateWhere as they were.
  if (node == nullptr) return;
  if (auto v = node->value_exact<bool>()) {
    installed = *v;
    late = false;
  } else if (auto text = node->value_exact<std::string>(); text && *text == "late") {
    // A late producer counts as installed too, so `installed` alone does not tell that it is there
    // from the start.
    installed = true;
    late = true;
    // Keeps the place of the first late producer read, as "FILE:LINE: key". First means the order
    // of the calls in ReadFirmwareTables, where acpi_table comes before config_database, not the
    // order in the file.
    if (lateWhere.empty()) lateWhere = t.File() + ":" + std::to_string(LineOf(node)) + ": " + t.Name(key);
  } else {
    t.Fail(t.Name(key), "must be true, false or \"late\"", node);
  }
}

CallArgument Argument(Table& t, const toml::node& node, const std::string& name);

// Called when the file has a configuration_tables table; both switches then default to true. With
// present = false and no hob_list key, fw.hobList still ends up true, so it does not by itself say
// that a HOB list exists.
void ConfigurationTables(Table& top, const toml::table& t, FirmwareConfig& fw) {
  Table c(t, "configuration_tables", top.File());
  fw.configurationTables = c.Bool("present").value_or(true);
  fw.hobList = c.Bool("hob_list").value_or(true);
  // What a table that is not there would hold cannot be given.
  const char* const kNeedHobs[] = {"hob_list", "print_level_hob", "guid_hobs"};
  // The test is whether a key is given, not what it says: present = false beside hob_list = false
  // is refused as well. A switch can be false here just because its key was given, so the node
  // passed to AtLine exists.
  for (const char* key : kNeedHobs) {
    const toml::node* given = t.get(key);
    if (given == nullptr) continue;
    if (!fw.configurationTables) {
      c.Fail(c.Name(key), std::string("conflicts with configuration_tables.present = false") + AtLine(t.get("present")),
             given);
    }
    // hob_list is exempt because it is the key that took the list away; it cannot conflict with
    // itself.
    if (!fw.hobList && std::string_view(key) != "hob_list") {
      c.Fail(c.Name(key),
             std::string("conflicts with configuration_tables.hob_list = false") + AtLine(t.get("hob_list")), given);
    }
  }
  if (const toml::table* level = c.SubTable("print_level_hob")) {
    Table l(*level, "configuration_tables.print_level_hob", c.File());
    // An empty print_level_hob table asks for one HOB with value 0. A count of 0 is accepted, and
    // 64 is the highest.
    fw.printLevelHobValue = l.Unsigned("value").value_or(0);
    fw.printLevelHobCount = static_cast<unsigned>(l.Unsigned("count", 64).value_or(1));
    l.CheckAllUsed();
  }
  if (const toml::array* hobs = c.Array("guid_hobs")) {
    for (size_t i = 0; i < hobs->size(); ++i) {
      const toml::node& h = *hobs->get(i);
      const std::string key = c.Name("guid_hobs[" + std::to_string(i) + "]");
      // The limit is tested before the entry is looked at, so the first one past it is refused for
      // that reason even if it is malformed too.
      AtMost(c, key, i, firmware_limits::kGuidHobs, "GUID HOBs besides the print-level ones", h);
      const toml::table* ht = h.as_table();
      if (ht == nullptr) c.Fail(key, "must be a table", &h);
      Table hob(*ht, key, c.File());
      auto name = hob.GuidValue("name");
      if (!name) hob.Fail(hob.Name("name"), "is required", &h);
      // Data may be left out, which gives a HOB with no data bytes; the name is required.
      std::vector<uint8_t> data = hob.Bytes("data").value_or(std::vector<uint8_t>{});
      if (data.size() > firmware_limits::kGuidHobDataBytes) {
        hob.Fail(hob.Name("data"),
                 std::to_string(data.size()) + " bytes do not fit a GUID HOB (HobLength is 16 bits: at most " +
                     std::to_string(firmware_limits::kGuidHobDataBytes) + " data bytes)",
                 hob.Get("data"));
      }
      fw.otherGuidHobs.push_back(GuidHobConfig{*name, std::move(data)});
      hob.CheckAllUsed();
    }
  }
}

// Reads one entry of the fail array, in the form ReadEntries calls it. The service comes first
// because the statuses allowed depend on it.
ServiceFailure Failure(Table& top, const toml::node& node, size_t index) {
  const std::string name = "fail[" + std::to_string(index) + "]";
  const toml::table* t = node.as_table();
  if (t == nullptr) top.Fail(name, "must be a table", &node);
  Table f(*t, name, top.File());
  ServiceFailure failure;
  auto service = f.String("service");
  if (!service) f.Fail(f.Name("service"), "is required", &node);
  if (!ServiceIsFailable(*service)) {
    f.Fail(f.Name("service"), QuotedValue(*service) + " " + std::string(WhyNotFailable(*service)), f.Get("service"));
  }
  failure.service = *service;
  // Without a call number the first call fails. As counting starts at 1, a 0 would name no call,
  // so it is refused.
  failure.call = f.Unsigned("call").value_or(1);
  if (failure.call == 0) f.Fail(f.Name("call"), "calls are counted from 1", f.Get("call"));
  auto status = f.Status("status");
  if (!status) f.Fail(f.Name("status"), "is required", &node);
  if (!ServiceCanReturn(failure.service, *status)) {
    // The list of allowed statuses is put together just for the refusal, so that the message shows
    // what could be written instead.
    std::string can;
    for (uint64_t s : ServiceStatuses(failure.service)) {
      can += (can.empty() ? "" : ", ") + StatusName(s);
    }
    f.Fail(f.Name("status"),
           StatusName(*status) + " is not an error or warning " + failure.service + " returns (" +
               std::string(ServiceStatusSource(failure.service)) + ": " + can + ")",
           f.Get("status"));
  }
  failure.status = *status;
  f.CheckAllUsed();
  return failure;
}

// One [[after_entry]] call: a protocol and member of the firmware's
// catalogue, how it is found, and as many arguments as the member takes.
AfterEntryCall AfterEntry(Table& top, const toml::node& node, size_t index) {
  namespace fs = contract::scenario;
  const std::string name = "after_entry[" + std::to_string(index) + "]";
  const toml::table* t = node.as_table();
  if (t == nullptr) top.Fail(name, "must be a table", &node);
  Table c(*t, name, top.File());
  AfterEntryCall call;
  auto protocol = c.String("protocol");
  if (!protocol) c.Fail(c.Name("protocol"), "is required", &node);
  // An unknown name comes back as kProtocolCount, one past the last entry, so the test below has
  // to stand before kProtocols is indexed.
  call.protocol = contract::ProtocolIndex(protocol->c_str());
  if (call.protocol == contract::kProtocolCount) {
    std::string known;
    for (const auto& p : contract::kProtocols) known += (known.empty() ? "" : ", ") + std::string(p.name);
    c.Fail(c.Name("protocol"), QuotedValue(*protocol) + " is not a protocol the firmware can call (" + known + ")",
           c.Get("protocol"));
  }
  const contract::ProtocolInfo& info = contract::kProtocols[call.protocol];
  // Builds a list such as "0 NAME, 1 NAME" for the messages below, since a member may be given by
  // either its number or its name.
  std::string members;
  for (uint32_t m = 0; m < info.memberCount; ++m) {
    members += (m == 0 ? "" : ", ") + std::to_string(m) + " " + info.members[m].name;
  }
  const toml::node* member = c.Get("member");
  if (member == nullptr) c.Fail(c.Name("member"), "is required", &node);
  if (auto text = member->value_exact<std::string>()) {
    // As with protocols, the count itself means not found, here info.memberCount.
    call.member = contract::MemberIndex(info, text->c_str());
    if (call.member == info.memberCount) {
      c.Fail(c.Name("member"), QuotedValue(*text) + " is not a member of " + info.name + " (" + members + ")", member);
    }
  } else {
    // The bound is left at the 64-bit maximum so that a number too large reaches the check below,
    // whose message lists the members. After that check m is below a 32-bit count and the cast
    // keeps its value.
    uint64_t m = c.UnsignedValue(*member, c.Name("member"), UINT64_MAX);
    if (m >= info.memberCount) {
      c.Fail(c.Name("member"),
             std::to_string(m) + " is beyond the " + std::to_string(info.memberCount) + " members of " + info.name +
                 " (" + members + ")",
             member);
    }
    call.member = static_cast<uint32_t>(m);
  }
  // Without find, call.lookup keeps the default of AfterEntryCall.
  if (auto find = c.String("find")) {
    if (*find == "locate") {
      call.lookup = fs::Lookup::kLocateProtocol;
    } else if (*find == "image_handle") {
      call.lookup = fs::Lookup::kImageHandle;
    } else {
      c.Fail(c.Name("find"), QuotedValue(*find) + " is not \"locate\" or \"image_handle\"", c.Get("find"));
    }
  }
  const contract::ProtocolMember& m = info.members[call.member];
  std::string parameters;
  for (uint32_t p = 0; p < m.parameterCount; ++p) {
    parameters += (p == 0 ? "" : ", ") + std::string(m.parameterNames[p]);
  }
  const std::string takes =
      std::string(m.name) + " takes " + std::to_string(m.parameterCount) + " (" + parameters + ")";
  if (const toml::array* args = c.Array("args")) {
    // The arguments are parsed before they are counted, so a malformed one is reported ahead of a
    // wrong number of them.
    for (size_t a = 0; a < args->size(); ++a) {
      call.arguments.push_back(Argument(c, *args->get(a), c.Name("args[" + std::to_string(a) + "]")));
    }
    // An empty args array is not the same as none: it passes just for a member with no parameters,
    // while leaving args out goes to ConformingArguments.
    if (call.arguments.size() != m.parameterCount) {
      c.Fail(c.Name("args"), std::to_string(call.arguments.size()) + " arguments given; " + takes, c.Get("args"));
    }
  } else if (auto conforming = ConformingArguments(m)) {
    // With args left out, the call takes the arguments ConformingArguments offers for this member;
    // where it has none to offer, args is required.
    call.arguments = *conforming;
  } else {
    c.Fail(c.Name("args"), "is required: " + takes, &node);
  }
  c.CheckAllUsed();
  return call;
}

// "this", "out", "null", or a value (an integer, or a string for values above 2^63).
CallArgument Argument(Table& t, const toml::node& node, const std::string& name) {
  namespace fs = contract::scenario;
  // Strings are tried first as the three words, then as a number. "null", "0" and a plain 0 all
  // give kValue with 0, so later code cannot tell them apart.
  if (auto text = node.value_exact<std::string>()) {
    if (*text == "this") return CallArgument{fs::Argument::kThis, 0};
    if (*text == "out") return CallArgument{fs::Argument::kOutCell, 0};
    if (*text == "null") return CallArgument{fs::Argument::kValue, 0};
    // TOML integers are signed 64-bit, so a value such as 2^64 - 1 can be written just as a
    // string.
    if (auto v = Table::ParseUnsigned(*text)) return CallArgument{fs::Argument::kValue, *v};
    t.Fail(name, QuotedValue(*text) + " is not \"this\", \"out\", \"null\" or a number", &node);
  }
  return CallArgument{fs::Argument::kValue, t.UnsignedValue(node, name, UINT64_MAX)};
}

VariableConfig Variable(Table& top, const toml::node& node, size_t index) {
  const std::string key = "variables[" + std::to_string(index) + "]";
  const toml::table* t = node.as_table();
  if (t == nullptr) top.Fail(key, "must be a table", &node);
  Table v(*t, key, top.File());
  VariableConfig variable;
  auto name = v.String("name");
  auto vendor = v.GuidValue("guid");
  // Name and guid together identify a variable, and ReadFirmwareTables compares both to find
  // duplicates, so neither has a default.
  if (!name || !vendor) v.Fail(key, "needs name and guid", &node);
  // UEFI variable names end at the first NUL, so one inside the name would cut it short.
  if (name->find('\0') != std::string::npos)
    v.Fail(v.Name("name"), "a name cannot hold a NUL character", v.Get("name"));
  if (name->size() > firmware_limits::kVariableNameChars) {
    v.Fail(v.Name("name"),
           "the firmware holds names of at most " + std::to_string(firmware_limits::kVariableNameChars) +
               " characters, not " + std::to_string(name->size()),
           v.Get("name"));
  }
  for (char c : *name) {
    // Each byte becomes one char16_t, so the size checked above is also the length stored. The
    // cast through unsigned char prevents sign extension: where char is signed, byte 0xE9 would
    // otherwise turn into 0xFFE9 instead of 0x00E9.
    variable.name += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  variable.vendor = *vendor;
  // Left out, attributes are 7 and data is empty; neither is an error.
  variable.attributes = static_cast<uint32_t>(v.Unsigned("attributes", UINT32_MAX).value_or(7));
  variable.data = v.Bytes("data").value_or(std::vector<uint8_t>{});
  if (variable.data.size() > firmware_limits::kVariableDataBytes) {
    v.Fail(v.Name("data"),
           "the firmware holds at most " + std::to_string(firmware_limits::kVariableDataBytes) +
               " data bytes a variable, not " + std::to_string(variable.data.size()),
           v.Get("data"));
  }
  v.CheckAllUsed();
  return variable;
}

// Each entry of the array `key` in file order, at most `limit` of them, read
// by `read`; `clash` says why an entry may not stand beside an earlier one
// (nothing when it may), and the refusal names where that one stands.
template <typename T, typename Read, typename Clash>
void ReadEntries(Table& top, const std::string& key, size_t limit, const char* what, std::vector<T>& out, Read read,
                 Clash clash) {
  const toml::array* entries = top.Array(key);
  if (entries == nullptr) {
    return;
  }
  // nodes[j] is the place in the file of out[j], which holds just when out is empty on entry, as
  // both grow by one an entry. Entries already in out would shift the lines named in messages, or
  // index past the end of nodes.
  std::vector<const toml::node*> nodes;
  for (size_t i = 0; i < entries->size(); ++i) {
    const toml::node& node = *entries->get(i);
    const std::string name = key + "[" + std::to_string(i) + "]";
    AtMost(top, name, i, limit, what, node);
    T entry = read(top, node, i);
    // Compares the new entry with the accepted ones before it is stored, so it never meets itself.
    // The first clash found, the one earliest in the file, is reported.
    for (size_t j = 0; j < out.size(); ++j) {
      std::string why = clash(out[j], entry, j);
      if (!why.empty()) {
        top.Fail(name, why + AtLine(nodes[j]), &node);
      }
    }
    nodes.push_back(&node);
    out.push_back(std::move(entry));
  }
}

}  // namespace

// Turns the entry_tpl value into a number. Names must match exactly; a number may be anything up
// to 31, so levels between the named ones, such as 5, are accepted.
uint64_t EntryTpl(Table& top, const toml::node& node) {
  if (auto s = node.value_exact<std::string>()) {
    static const std::pair<const char*, uint64_t> kNames[] = {
        {"TPL_APPLICATION", 4}, {"TPL_CALLBACK", 8}, {"TPL_NOTIFY", 16}, {"TPL_HIGH_LEVEL", 31}};
    for (const auto& [name, value] : kNames) {
      if (*s == name) return value;
    }
    top.Fail("entry_tpl", QuotedValue(*s) + " is not TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY or TPL_HIGH_LEVEL",
             &node);
  }
  return top.UnsignedValue(node, "entry_tpl", 31);
}

// Reads the firmware's own keys from the top-level table into fw, which keeps its earlier values
// for keys not given. It does not call CheckAllUsed on top, which can hold keys that other
// sections read.
void ReadFirmwareTables(Table& top, FirmwareConfig& fw) {
  if (auto revision = top.Unsigned("system_table_revision", UINT32_MAX)) {
    fw.systemTableRevision = static_cast<uint32_t>(*revision);
  }
  if (const toml::table* t = top.SubTable("protocols")) {
    Table p(*t, "protocols", top.File());
    // This order decides which producer lateWhere names when both are late.
    ProducerTiming(p, "acpi_table", fw.acpiTableProtocol, fw.acpiTableLate, fw.lateWhere);
    ProducerTiming(p, "config_database", fw.configDatabaseProtocol, fw.configDatabaseLate, fw.lateWhere);
    p.CheckAllUsed();
  }
  if (const toml::table* t = top.SubTable("configuration_tables")) {
    ConfigurationTables(top, *t, fw);
  }
  ReadEntries(top, "fail", firmware_limits::kFailures, "injected failures", fw.failures, Failure,
              [](const ServiceFailure& earlier, const ServiceFailure& failure, size_t j) {
                // Failures of one service may stand side by side as long as their call numbers
                // differ. A missing call counts as 1, so two entries for one service that both
                // leave it out clash.
                if (earlier.service != failure.service || earlier.call != failure.call) return std::string();
                return "call " + std::to_string(failure.call) + " of " + failure.service +
                       " is already failed by fail[" + std::to_string(j) + "]";
              });
  ReadEntries(top, "variables", firmware_limits::kVariables, "variables", fw.variables, Variable,
              [](const VariableConfig& earlier, const VariableConfig& variable, size_t j) {
                // Names may repeat under different guids, and a guid under different names; just
                // the pair has to be unique.
                if (earlier.name != variable.name || earlier.vendor != variable.vendor) return std::string();
                return "the same name and guid as variables[" + std::to_string(j) + "]";
              });
  if (const toml::table* t = top.SubTable("config_database")) {
    Table c(*t, "config_database", top.File());
    // Keyed by the number, so two spellings of one token are caught instead of the second
    // overwriting the first in fw.configDatabase.
    std::map<uint32_t, std::pair<std::string, const toml::node*>> seen;
    // The entry the limit refuses is the first past it in the file, not in key order.
    std::vector<std::pair<unsigned, std::string>> byLine;
    for (const auto& [key, node] : *t) byLine.emplace_back(LineOf(&node), std::string(key.str()));
    // Counted before any entry is parsed, so a table that is too long is refused for its length
    // first. Sorting puts the entries in line order, with those on one line ordered by key text,
    // and the element at index kConfigEntries is then the first one too many.
    if (byLine.size() > firmware_limits::kConfigEntries) {
      std::sort(byLine.begin(), byLine.end());
      const std::string& k = byLine[firmware_limits::kConfigEntries].second;
      // The limit is passed as the index too, the lowest index that AtMost refuses.
      AtMost(c, c.Name(k.substr(0, kMaxQuotedCharacters)), firmware_limits::kConfigEntries,
             firmware_limits::kConfigEntries, "Config Database entries", *t->get(k));
    }
    for (const auto& [key, node] : *t) {
      std::string k(key.str());
      auto token = Table::ParseUnsigned(k);
      // The range test must precede the casts below, which would turn 0x100000000 into token 0.
      if (!token || *token > UINT32_MAX)
        c.Fail(c.Name(k.substr(0, kMaxQuotedCharacters)), "a token must be a 32-bit number", &node);
      auto [it, fresh] = seen.emplace(static_cast<uint32_t>(*token), std::make_pair(k, &node));
      if (!fresh) {
        c.Fail(c.Name(k), "the same token as " + c.Name(it->second.first) + AtLine(it->second.second), &node);
      }
      // The key comes from this same table, so the optional holds a value. Reading it through c
      // also marks it as used for CheckAllUsed.
      fw.configDatabase[static_cast<uint32_t>(*token)] = *c.Unsigned(k);
    }
    c.CheckAllUsed();
  }
  // The empty string means no clash, so identical calls may be repeated; fw.afterEntry keeps them
  // in file order.
  ReadEntries(top, "after_entry", contract::scenario::kMaxAfterEntryCalls, "after-entry calls", fw.afterEntry,
              AfterEntry, [](const auto&, const auto&, size_t) { return std::string(); });
}

}  // namespace qv::emu::reading
