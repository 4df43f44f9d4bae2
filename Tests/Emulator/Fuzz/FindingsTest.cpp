// What a fuzzed run is judged as: each kind of finding, and the runs that
// look like one but are what the driver must do.
#include <Fuzz/Findings.h>

#include <Firmware/Guid.h>
#include <Firmware/Status.h>

#include <gtest/gtest.h>

#include <functional>

namespace qv::emu::fuzz {
namespace {

// A clean boot: returned EFI_SUCCESS, Debug Mask installed, nothing left.
RunResult Clean() {
  // The starting point for each case: JudgeRun finds nothing wrong with it, so a finding can only
  // come from what the case changes.
  RunResult r;
  r.stop = StopKind::Returned;
  r.status = kEfiSuccess;
  r.imageHandleProtocols.push_back(ProtocolEntry{guids::kDebugMaskProtocol, 0});
  return r;
}

// A call made to fail on purpose. JudgeRun uses such calls to excuse what the failure itself
// leaves behind.
ServiceCallRecord Injected(const char* service) {
  ServiceCallRecord c;
  c.service = service;
  c.injected = true;
  c.status = kEfiNotFound;
  return c;
}

// A run whose after-entry calls were SetDebugMask of `set` and then
// GetDebugMask into an out-cell, which held `got` afterwards.
void SetThenGet(RunResult& r, uint64_t set, uint64_t got) {
  namespace sf = contract::scenario;
  // The second number picks the protocol member, 1 for the set and 0 for the get. Each result
  // names its call by index, and the get's result carries the cell's content. Setting 0x100000040
  // should read back as 0x40, because only the low 32 bits are the level.
  r.afterEntryCalls = {{0, 1, sf::Lookup::kLocateProtocol, {{sf::Argument::kThis, 0}, {sf::Argument::kValue, set}}},
                       {0, 0, sf::Lookup::kLocateProtocol, {{sf::Argument::kThis, 0}, {sf::Argument::kOutCell, 0}}}};
  r.afterEntry = {{0, kEfiSuccess, true, kEfiSuccess, {}}, {1, kEfiSuccess, true, kEfiSuccess, {got}}};
}

struct JudgeCase {
  const char* name;
  std::function<void(RunResult&)> change;
  const char* kind;  // "" for no finding
};

// Lets the test framework print a case by its name instead of dumping its bytes; it is found
// because it shares the namespace of JudgeCase.
void PrintTo(const JudgeCase& c, std::ostream* out) { *out << c.name; }

class JudgeRunTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeRunTest, FindsWhatIsWrongAndOnlyThat) {
  RunResult r = Clean();
  GetParam().change(r);
  std::optional<Finding> f = JudgeRun(r);
  if (std::string(GetParam().kind).empty()) {
    // The message is built only if the expectation fails, and then f holds a finding, so reading
    // through it is sound.
    EXPECT_FALSE(f) << f->kind << ": " << f->summary;
  } else {
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, GetParam().kind);
    EXPECT_FALSE(f->summary.empty());
    EXPECT_EQ(f->summary.find('\n'), std::string::npos);
  }
}

// The names become parts of test names, so they must be unique and use only letters, digits and
// underscores.
const JudgeCase kCases[] = {
    {"clean_boot", [](RunResult&) {}, ""},
    {"error_without_debug_mask",
     [](RunResult& r) {
       // A driver that fails and leaves nothing installed behaves properly, so an error status
       // alone is no finding.
       r.status = kEfiNotFound;
       r.imageHandleProtocols.clear();
     },
     ""},
    {"memory_fault_before_all_else",
     [](RunResult& r) {
       // The stop is a fault too, which on its own would be judged a guest fault; the memory fault
       // has to win as the more exact answer.
       r.stop = StopKind::Fault;
       r.status.reset();
       r.memoryFault = MemoryFault{};
       r.memoryFault->kind = "heap-overflow";
       r.memoryFault->access = "read";
     },
     "memory-fault"},
    {"hang",
     [](RunResult& r) {
       // A run that did not return has no status, so the one from the clean run is removed.
       r.stop = StopKind::Hang;
       r.status.reset();
       r.stopMessage = "guest hung: instruction budget of 10 exhausted";
     },
     "hang"},
    {"other_fault",
     [](RunResult& r) {
       r.stop = StopKind::Fault;
       r.status.reset();
       r.stopMessage = "guest fault: unknown service";
     },
     "guest-fault"},
    {"pool_leak",
     [](RunResult& r) {
       r.poolLeaks.push_back(PoolBlock{0x350000, 24, "ReadSection", 0x1001000});
     },
     "pool-leak"},
    {"buffer_kept_because_its_free_failed",
     [](RunResult& r) {
       r.poolLeaks.push_back(PoolBlock{0x350000, 24, "ReadSection", 0x1001000});
       // The same leak as in the case before, but a free was made to fail, so the driver is not
       // blamed for the buffer.
       r.calls.push_back(Injected("FreePool"));
     },
     ""},
    {"debug_mask_gone_after_success", [](RunResult& r) { r.imageHandleProtocols.clear(); }, "debug-mask"},
    {"debug_mask_left_after_error", [](RunResult& r) { r.status = kEfiNotFound; }, "debug-mask"},
    {"debug_mask_twice", [](RunResult& r) { r.imageHandleProtocols.push_back(r.imageHandleProtocols.front()); },
     "debug-mask"},
    {"debug_mask_left_because_its_removal_failed",
     [](RunResult& r) {
       // The driver returned an error with its protocol still installed, which is excused only
       // because the removal was made to fail.
       r.status = kEfiNotFound;
       r.calls.push_back(Injected("UninstallMultipleProtocolInterfaces"));
     },
     ""},
    {"debug_mask_missing_because_its_install_failed",
     [](RunResult& r) {
       // The status is still success here; the failed install alone explains the missing protocol.
       r.imageHandleProtocols.clear();
       r.calls.push_back(Injected("InstallMultipleProtocolInterfaces"));
     },
     ""},
    {"warning_counts_as_success", [](RunResult& r) { r.status = kEfiWarnBufferTooSmall; }, ""},
    {"level_reported_with_upper_bits", [](RunResult& r) { r.debugMask = DebugMaskReading{kEfiSuccess, 1ull << 32}; },
     "debug-mask-member"},
    {"get_after_set_gives_its_low_bits", [](RunResult& r) { SetThenGet(r, 0x100000040, 0x40); }, ""},
    {"get_after_set_gives_another_level", [](RunResult& r) { SetThenGet(r, 0x100000040, 0x80000042); },
     "debug-mask-member"},
    {"get_after_set_keeps_the_upper_bits", [](RunResult& r) { SetThenGet(r, 0x100000040, 0x100000040); },
     "debug-mask-member"},
    {"null_cell_accepted",
     [](RunResult& r) {
       namespace sf = contract::scenario;
       // Member 0 is the get, called with a plain 0 where its out-cell belongs, so it receives a
       // null pointer. Answering that with success is the finding.
       r.afterEntryCalls = {{0, 0, sf::Lookup::kLocateProtocol, {{sf::Argument::kThis, 0}, {sf::Argument::kValue, 0}}}};
       r.afterEntry = {{0, kEfiSuccess, true, kEfiSuccess, {}}};
     },
     "debug-mask-member"},
};

INSTANTIATE_TEST_SUITE_P(Runs, JudgeRunTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::emu::fuzz
