/*
 * Counts the guest's instructions by decoded block and tells the client in batches. EnterBlock
 * charges what is left of the previous block, finds the new one decoded or decodes it, and makes
 * it current; the Reach methods then charge it piecemeal as accesses and callbacks occur, and
 * FinishBlock charges the rest. Charge adds to both the total and the pending count, which Flush
 * hands over. While block_ is set it points into blocks_, and blockCharged_ says how many of its
 * instructions are already paid for.
 */
#include <Cpu/InstructionClock.h>

#include <Cpu/Cpu.h>
#include <Text/HexText.h>

#include <algorithm>
#include <cstring>

namespace qv::emu {

namespace {

constexpr uint64_t kPageSize = 0x1000;

}  // namespace

void InstructionClock::StartRun(uint64_t entry, uint64_t budget) {
  budget_ = budget;
  lastRip_ = entry;
  block_ = nullptr;
  rspKnown_ = false;
}

void InstructionClock::EndRun(bool stoppedInBlock) {
  // A stop from inside a block has charged the instructions that ran.
  if (!stoppedInBlock) {
    FinishBlock();
  }
  block_ = nullptr;
  Flush();
}

void InstructionClock::Rewind(uint64_t entryRsp) {
  // Pending instructions are dropped here, not told to the client.
  instructions_ = pending_ = 0;
  entryRsp_ = lowestRsp_ = entryRsp;
  block_ = nullptr;
  rspKnown_ = false;
}

void InstructionClock::FindBlock() {
  if (block_ == nullptr) {
    uncountedRip_ = cpu_.Rip();
    return;
  }
  const uint64_t rip = cpu_.Rip();
  if (!Counted(rip)) {
    FinishBlock();
    uncountedRip_ = rip;
  }
}

void InstructionClock::NoteCode(uint64_t address, uint32_t size) {
  // A size of 0 counts as 1, which keeps the last page from falling before the first. Four bytes
  // at 0x1FFE mark pages 1 and 2.
  const uint64_t first = address / kPageSize, last = (address + std::max(size, 1u) - 1) / kPageSize;
  if (last >= codePages_.size()) {
    codePages_.resize(last + 1);
  }
  for (uint64_t page = first; page <= last; ++page) {
    codePages_[page] = 1;
  }
}

void InstructionClock::EnterBlock(uint64_t address, uint32_t size) {
  // A new block means the previous one ran to its end, so its remainder is charged first, even if
  // this entry is outside the counted ranges or a stop is under way.
  FinishBlock();
  if (cpu_.Stopping()) {
    return;
  }
  if (!Counted(address)) {
    cpu_.ForeignBlock(address);
    return;
  }
  // Mixing in the page number spreads blocks at equal page offsets: 0x1010 and 0x2010 land in
  // slots 0x011 and 0x012. One address has one slot, so a block decoded anew at another size also
  // replaces its old memo.
  RecentBlock& recent = recent_[(address ^ (address >> 12)) % kRecentBlocks];
  const bool known = recent.address == address && recent.size == size;
  if (!known || recent.block == nullptr) {
    auto it = blocks_.find(address);
    // Another size at the same address means the block was translated differently, so the decoded
    // copy no longer fits.
    if (it == blocks_.end() || it->second.size != size) {
      if (cpu_.RefusesFetch(address)) {
        cpu_.StopAtFetch(address);
        return;
      }
      std::vector<uint8_t> code(size);
      cpu_.Read(address, code);
      it = blocks_.insert_or_assign(address, decoder_.Decode(address, code)).first;
      NoteCode(address, size);
    }
    recent = RecentBlock{address, size, &it->second};
  }
  const DecodedBlock& block = *recent.block;
  if (recordBlocks_) {
    auto [recorded, fresh] = executedBlocks_.try_emplace({address, block.size});
    if (fresh) {
      recorded->second.offsets = block.offsets;
      recorded->second.conditionalTarget = block.conditionalTarget;
    }
    ++recorded->second.runs;
    // The entry of this block settles how the previous one's conditional jump went. If that block
    // spans 0x1000 to 0x1010 and jumps to 0x1040, arriving at 0x1040 counts as taken and at 0x1010
    // as not taken; where target and end coincide, it counts as taken.
    if (lastRecorded_ != nullptr && lastRecorded_->conditionalTarget != 0) {
      lastRecorded_->taken += address == lastRecorded_->conditionalTarget ? 1 : 0;
      lastRecorded_->notTaken += address == lastRecordedEnd_ && address != lastRecorded_->conditionalTarget ? 1 : 0;
    }
    lastRecorded_ = &recorded->second;
    lastRecordedEnd_ = address + block.size;
  }
  if (blockObserver_ != nullptr) {
    blockObserver_(blockObserverContext_, address);
  }
  // RSP is read only where the last block did not follow the stack to
  // this one: after a call, a return, a jump through a register or memory
  // (the ways to code outside the ranges and back), any other write of
  // RSP, and at the first block of a run.
  const uint64_t rsp = rspKnown_ ? rspNext_ : cpu_.Rsp();
  rspKnown_ = block.stackThrough;
  // Deltas are added modulo 2^64, so a negative one moves down: from 0x8000, a lowest delta of
  // -0x28 gives 0x7FD8.
  rspNext_ = rsp + static_cast<uint64_t>(block.endStackDelta);
  uint64_t lowest = rsp + static_cast<uint64_t>(block.lowestStackDelta);
  if (lowest < lowestRsp_) {
    lowestRsp_ = lowest;
  }
  lastRip_ = address;
  uint64_t count = block.offsets.size();
  // The inner min keeps the remainder at 0 once the count has passed the budget, instead of
  // wrapping. With a budget of 100, 98 counted and a block of 5, two still fit: three are charged
  // and lastRip_ becomes the block's third instruction. block_ stays null on this path, so
  // FinishBlock adds nothing later.
  if (count > budget_ - std::min(budget_, instructions_)) {
    // The instruction that would be number budget + 1 is where the guest hung.
    uint64_t before = budget_ - std::min(budget_, instructions_);
    Charge(before + 1);
    lastRip_ = address + block.offsets[before];
    if (!cpu_.Stopping()) {
      cpu_.RequestStop(StopKind::Hang, "guest hung: instruction budget of " + std::to_string(budget_) +
                                           " exhausted at instruction " + HexAddress(lastRip_) +
                                           " (a hang or dead loop)");
    }
    return;
  }
  block_ = &block;
  blockStart_ = address;
  blockCharged_ = 0;
}

std::vector<std::pair<uint64_t, uint64_t>> InstructionClock::ExecutedInstructions() const {
  std::map<uint64_t, uint64_t> runs;
  for (const auto& [where, recorded] : executedBlocks_) {
    for (uint32_t offset : recorded.offsets) {
      // Blocks may overlap, so runs add up by instruction: a block at 0x100 run 3 times with an
      // offset of 4, and one at 0x104 run twice, give 0x104 five runs. The map also sorts the
      // result by address.
      runs[where.first + offset] += recorded.runs;
    }
  }
  return {runs.begin(), runs.end()};
}

std::vector<InstructionClock::Branch> InstructionClock::ExecutedBranches() const {
  std::map<uint64_t, Branch> branches;
  for (const auto& [where, recorded] : executedBlocks_) {
    if (recorded.conditionalTarget != 0) {
      // The conditional jump is the block's last instruction; blocks with different starts that
      // end in the same jump share one entry.
      Branch& b = branches[where.first + recorded.offsets.back()];
      b.address = where.first + recorded.offsets.back();
      b.taken += recorded.taken;
      b.notTaken += recorded.notTaken;
    }
  }
  std::vector<Branch> out;
  for (const auto& [address, b] : branches) {
    out.push_back(b);
  }
  return out;
}

void InstructionClock::FinishBlock() {
  if (block_ != nullptr) {
    Charge(block_->offsets.size() - blockCharged_);
    block_ = nullptr;
  }
}

// Charges only what is new: with 2 charged, index 4 adds 3. An index already paid for charges
// nothing and keeps blockDone_, which describes the instruction charged last. Needs a current
// block.
void InstructionClock::ReachIndex(uint32_t index) {
  uint32_t through = index + 1;
  if (through > blockCharged_) {
    Charge(through - blockCharged_);
    blockCharged_ = through;
    blockDone_ = 0;
  }
  lastRip_ = blockStart_ + block_->offsets[index];
}

void InstructionClock::Reach(uint64_t rip) {
  if (block_ != nullptr && rip >= blockStart_ && rip - blockStart_ < block_->size) {
    ReachIndex(block_->IndexAt(rip - blockStart_));
  } else {
    FinishBlock();
  }
  Flush();
}

void InstructionClock::ReachPortAccess() {
  if (block_ == nullptr) {
    Flush();
    return;
  }
  const auto& access = block_->access;
  // The search begins at the first uncharged instruction, as those before it have been reached
  // already.
  for (uint32_t i = blockCharged_; i < access.size(); ++i) {
    if (access[i] & kAccessPort) {
      ReachIndex(i);
      Flush();
      return;
    }
  }
  // Another access of the string instruction reached last.
  Flush();
}

void InstructionClock::ReachMemoryAccess(bool write, bool consume, bool mayRepeat) {
  if (block_ == nullptr) {
    Flush();
    return;
  }
  const auto& access = block_->access;
  const uint8_t bit = write ? kAccessWrite : kAccessRead;
  uint32_t index = UINT32_MAX;
  if (mayRepeat && blockCharged_ > 0) {
    uint32_t last = blockCharged_ - 1;
    // The last instruction can own this access if it makes this kind and has not used it up, and a
    // read cannot follow its own write. After a consumed read, a read-modify-write instruction
    // still gets the write, while another read goes to a later instruction.
    bool again = (access[last] & bit) && !(blockDone_ & bit) && (write || !(blockDone_ & kAccessWrite));
    if (again) {
      index = last;
    }
  }
  for (uint32_t i = blockCharged_; index == UINT32_MAX && i < access.size(); ++i) {
    if (access[i] & bit) {
      index = i;
    }
  }
  if (index != UINT32_MAX) {
    ReachIndex(index);
    if (consume) {
      blockDone_ |= bit;
    }
  }
  Flush();
}

void InstructionClock::Flush() {
  if (pending_ != 0) {
    uint64_t n = pending_;
    // Cleared before the call, so a Flush reached from within Retired would not report the same
    // instructions twice.
    pending_ = 0;
    client_.Retired(n);
  }
}

bool InstructionClock::CodeDiffers(uint64_t begin, uint64_t rangeBase, const uint8_t* now,
                                   const uint8_t* before) const {
  for (const auto& [start, block] : blocks_) {
    // Clips the block to the page and to the start of the RAM range: a block of 0x10 bytes at
    // 0x2FF8 has its last 8 compared for page 0x3000.
    const uint64_t from = std::max({start, begin, rangeBase}), to = std::min(start + block.size, begin + kPageSize);
    if (from < to && std::memcmp(now + (from - rangeBase), before + (from - rangeBase), to - from) != 0) {
      return true;
    }
  }
  return false;
}

void InstructionClock::ForgetCode(uint64_t low, uint64_t high) {
  // Blocks that merely reach into the range go too. No block may be current here, since block_ is
  // not reset and would point at an erased entry.
  std::erase_if(blocks_, [&](const auto& b) { return b.first + b.second.size > low && b.first < high; });
  for (uint64_t page = low / kPageSize; page < high / kPageSize && page < codePages_.size(); ++page) {
    codePages_[page] = 0;
  }
  // The memo holds pointers into blocks_, so it has to be emptied along with the erased blocks.
  std::fill(recent_.begin(), recent_.end(), RecentBlock{});
}

}  // namespace qv::emu
