// The processor's instruction clock: the guest's instructions counted in
// the counted ranges (the image's), a translated block at a time. A block's
// instructions are charged when the next counted block starts or the guest
// is found outside the ranges (at an access or callback), and at every
// access or callback only those up to and including the instruction making
// it, so the client's clock is what counting each instruction would give.
// It keeps the budget, the stack depth, the blocks coverage asks for, and
// which pages counted code ran from (for a restore).
#pragma once

#include <Cpu/BlockDecoder.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv::emu {

class Cpu;
class CpuClient;

class InstructionClock {
 public:
  // Runs on `cpu` (its registers, memory, page checks and stops) and
  // charges instructions to `client`.
  InstructionClock(Cpu& cpu, CpuClient& client) : cpu_(cpu), client_(client) {}

  void CountIn(uint64_t begin, uint64_t end) { counted_.emplace_back(begin, end); }
  bool Counted(uint64_t address) const {
    for (const auto& [begin, end] : counted_) {
      if (address >= begin && address < end) return true;
    }
    return false;
  }
  const std::vector<std::pair<uint64_t, uint64_t>>& CountedRanges() const { return counted_; }
  const BlockDecoder& Decoder() const { return decoder_; }

  // A run starts at `entry` with `budget` instructions.
  void StartRun(uint64_t entry, uint64_t budget);
  // The run ended: the current block charged unless a stop inside it did,
  // and everything told to the client.
  void EndRun(bool stoppedInBlock);
  void SuspendBudget() { budget_ = UINT64_MAX; }
  void RestartBudget(uint64_t budget) { budget_ = instructions_ + budget; }

  // The block hook: a block at `address` starts.
  void EnterBlock(uint64_t address, uint32_t size);
  // At a callback: whether the guest still runs the counted block the hook
  // saw last, or left the ranges since (its instructions are then charged
  // in full). RIP lies in the counted ranges exactly while it runs them.
  void FindBlock();
  // Charges the counted instructions up to and including the one at `rip`
  // (all of the current block when `rip` lies outside it), then Flush.
  void Reach(uint64_t rip);
  // The same for the instruction making a port access, or a memory access
  // to a device (`consume`: the access is made now; otherwise it is only
  // about to be). The processor's RIP is only exact at the start of a
  // block, so the instruction is the next one in the block that can make
  // such an access: accesses happen in program order, and a
  // read-modify-write instruction reads before it writes.
  void ReachPortAccess();
  // `mayRepeat`: the instruction charged last may be the one making this
  // access too (a device access it makes more than once).
  void ReachMemoryAccess(bool write, bool consume, bool mayRepeat = true);
  // Tells the client the instructions charged since it was last told.
  void Flush();

  // The last instruction reached (a block's start when entered).
  uint64_t LastRip() const { return lastRip_; }
  // The instruction making the access just reached: exact in the counted
  // range; elsewhere where the processor last put RIP, which lies in the
  // code making it (code outside the ranges is entered by a jump or call
  // through a register or memory, or a return, which all set RIP).
  uint64_t AccessRip() const { return block_ != nullptr ? lastRip_ : uncountedRip_; }
  // RSP was written other than by the blocks it followed.
  void ForgetStack() { rspKnown_ = false; }

  uint64_t Instructions() const { return instructions_; }
  void SetStackReference(uint64_t entryRsp) { entryRsp_ = lowestRsp_ = entryRsp; }
  uint64_t EntryRsp() const { return entryRsp_; }
  uint64_t StackDepth() const { return entryRsp_ - lowestRsp_; }
  // Back to no instructions and no stack used below `entryRsp`.
  void Rewind(uint64_t entryRsp);

  // Coverage (Cpu::RecordBlocks, ExecutedInstructions, ExecutedBranches).
  struct Branch {
    uint64_t address = 0;
    uint64_t taken = 0;
    uint64_t notTaken = 0;
  };
  void RecordBlocks() { recordBlocks_ = true; }
  std::vector<std::pair<uint64_t, uint64_t>> ExecutedInstructions() const;
  std::vector<Branch> ExecutedBranches() const;
  using BlockObserver = void (*)(void* context, uint64_t start);
  void ObserveBlocks(BlockObserver observer, void* context) {
    blockObserver_ = observer;
    blockObserverContext_ = context;
  }

  // For a restore, which puts RAM back under translated code.
  bool CountedCodeOn(uint64_t page) const { return page < codePages_.size() && codePages_[page] != 0; }
  // Whether a counted block on the page at `begin` has other bytes in `now`
  // than in `before` (both views of the RAM range at `rangeBase`).
  bool CodeDiffers(uint64_t begin, uint64_t rangeBase, const uint8_t* now, const uint8_t* before) const;
  // Counted blocks in [low, high) are translated and decoded again.
  void ForgetCode(uint64_t low, uint64_t high);

 private:
  void ReachIndex(uint32_t index);
  void FinishBlock();
  void Charge(uint64_t count) {
    pending_ += count;
    instructions_ += count;
  }
  void NoteCode(uint64_t address, uint32_t size);

  Cpu& cpu_;
  CpuClient& client_;
  std::vector<std::pair<uint64_t, uint64_t>> counted_;  // [begin, end) ranges whose instructions count
  uint64_t instructions_ = 0;
  uint64_t pending_ = 0;  // charged, not told to the client yet
  uint64_t lastRip_ = 0;
  uint64_t budget_ = 0;
  uint64_t entryRsp_ = 0, lowestRsp_ = 0;
  // The counted block running now and how many of its instructions are
  // charged.
  BlockDecoder decoder_;
  std::unordered_map<uint64_t, DecodedBlock> blocks_;
  const DecodedBlock* block_ = nullptr;
  uint64_t blockStart_ = 0;
  uint32_t blockCharged_ = 0;
  uint8_t blockDone_ = 0;
  uint64_t uncountedRip_ = 0;  // RIP at the last callback outside the counted ranges
  // RSP at the start of the next block, known while the blocks run since
  // the last sample followed the stack through (DecodedBlock::stackThrough).
  bool rspKnown_ = false;
  uint64_t rspNext_ = 0;
  // A counted block is entered far more often than it is translated: a
  // direct-mapped memo of `blocks_` answers most entries without a hash
  // lookup.
  struct RecentBlock {
    uint64_t address = ~uint64_t{0};
    uint32_t size = 0;
    const DecodedBlock* block = nullptr;
  };
  static constexpr size_t kRecentBlocks = 4096;
  std::vector<RecentBlock> recent_ = std::vector<RecentBlock>(kRecentBlocks);
  // The pages (by number) that counted blocks ran from, one byte each:
  // `blocks_` knows their extents, so a restore translates them again only
  // where it rewrites one. The library drops translations of other code on
  // the pages a restore rewrites itself (RamSnapshot::Restore).
  std::vector<uint8_t> codePages_;
  bool recordBlocks_ = false;
  BlockObserver blockObserver_ = nullptr;
  void* blockObserverContext_ = nullptr;
  struct RecordedBlock {
    std::vector<uint32_t> offsets;  // a copy: a block decoded again at the address replaces the original
    uint64_t runs = 0;
    uint64_t conditionalTarget = 0;  // DecodedBlock::conditionalTarget
    uint64_t taken = 0;
    uint64_t notTaken = 0;
  };
  std::map<std::pair<uint64_t, uint64_t>, RecordedBlock> executedBlocks_;  // by start and size
  RecordedBlock* lastRecorded_ = nullptr;                                  // the counted block that ran last
  uint64_t lastRecordedEnd_ = 0;
};

}  // namespace qv::emu
