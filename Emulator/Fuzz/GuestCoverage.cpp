#include <Fuzz/GuestCoverage.h>

#include <Machine/Machine.h>

namespace qv::emu::fuzz {

namespace {

constexpr uint64_t kCounters = 1 << 16;

// libFuzzer finds the section by its start and stop symbols.
__attribute__((used, section("__libfuzzer_extra_counters"))) uint8_t gTransitions[kCounters];

// The image loads at one of two bases, both multiples of its largest size,
// so an address's offset in the image is its remainder.
static_assert(MachineMap::kImageBase % MachineMap::kImageMaxSize == 0);
static_assert(MachineMap::kImageAlternateBase % MachineMap::kImageMaxSize == 0);
constexpr uint64_t Offset(uint64_t address) { return address % MachineMap::kImageMaxSize; }

}  // namespace

GuestCoverage::GuestCoverage() : seen_(MachineMap::kImageMaxSize) {}

void GuestCoverage::BlockStarted(void* context, uint64_t start) {
  auto& self = *static_cast<GuestCoverage*>(context);
  const uint64_t offset = Offset(start);
  // The shifted previous block makes A->B and B->A two transitions.
  const uint64_t edge = ((self.previous_ >> 1) ^ offset) * 0x9E3779B97F4A7C15ull;
  uint8_t& counter = gTransitions[edge >> 48];
  if (counter != 0xFF) ++counter;
  self.previous_ = offset;
  if (!self.seen_[offset]) {
    self.seen_[offset] = true;
    self.blocks_.push_back(offset);
  }
}

}  // namespace qv::emu::fuzz
