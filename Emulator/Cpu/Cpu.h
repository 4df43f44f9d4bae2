// The emulated x86-64 processor: a wrapper over the CPU emulator library in
// 64-bit mode with flat, identity-mapped guest memory. It knows nothing of
// firmware or board; port and memory-mapped accesses, calls into the trap
// page and breakpoints go to a CpuClient.
#pragma once

#include <Cpu/GuestMemory.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct uc_struct;

namespace qv::emu {

// Register view offered to a firmware service while the guest sits on a
// trap stub (Microsoft x64 convention, UEFI 2.10, 2.3.4.1).
class ServiceCall {
 public:
  virtual ~ServiceCall() = default;
  // Argument i (0-based): RCX, RDX, R8, R9, then the stack slots above the
  // return address and the 32-byte shadow space ([RSP+0x28], [RSP+0x30]...).
  virtual uint64_t Arg(unsigned index) = 0;
  virtual void SetResult(uint64_t rax) = 0;
  virtual uint64_t ReturnAddress() = 0;
};

class CpuClient {
 public:
  virtual ~CpuClient() = default;
  // Instructions retired since the previous callback; called before each of
  // the others so the client's clock is current at every access.
  virtual void Retired(uint64_t instructions) = 0;
  virtual uint64_t IoRead(uint16_t port, unsigned width, uint64_t rip) = 0;
  virtual void IoWrite(uint16_t port, unsigned width, uint64_t value, uint64_t rip) = 0;
  virtual uint64_t MmioRead(uint64_t address, unsigned width, uint64_t rip) = 0;
  virtual void MmioWrite(uint64_t address, unsigned width, uint64_t value, uint64_t rip) = 0;
  // The guest reached a trap stub; the stub's own RET returns to the caller.
  virtual void Service(uint64_t stubAddress, ServiceCall& call) = 0;
  // An int3 was executed at `address`; execution resumes after it.
  virtual void Breakpoint(uint64_t address) = 0;
  // Whether an unmapped address belongs to a device (mapped to the MMIO
  // callbacks a page at a time on first touch) rather than being a fault.
  virtual bool IsDeviceAddress(uint64_t address) = 0;
};

enum class StopKind { Returned, Fault, Hang };

// Thrown by a client callback to end the run with exactly this message.
class GuestStopError : public std::runtime_error {
 public:
  GuestStopError(StopKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  StopKind Kind() const { return kind_; }

 private:
  StopKind kind_;
};

struct CpuStop {
  StopKind kind = StopKind::Fault;
  uint64_t rip = 0;      // the instruction the run ended on
  uint64_t rax = 0;      // the entry's result when it returned
  std::string message;   // one line, names the instruction address
};

struct RunLimits {
  uint64_t instructionBudget = 200'000'000;
};

class Cpu final : public GuestMemory {
 public:
  explicit Cpu(CpuClient& client);
  ~Cpu() override;
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Ordinary RAM (page-aligned base and size).
  void MapRam(uint64_t base, uint64_t size);
  // A device range whose every access goes to the client.
  void MapDevice(uint64_t base, uint64_t size);
  // Guest instructions are counted only in [begin, end).
  void CountInstructionsIn(uint64_t begin, uint64_t end);
  // Calls into [begin, end) go to CpuClient::Service.
  void SetTrapRange(uint64_t begin, uint64_t end);

  void Read(uint64_t address, std::span<uint8_t> out) override;
  void Write(uint64_t address, std::span<const uint8_t> in) override;

  // RAX before a Call: no EFI_STATUS has this value.
  static constexpr uint64_t kUnsetRax = 0x5EEDBAD0DEADBEEFull;

  // Calls `entry` with up to four integer arguments by the Microsoft x64
  // convention on a stack ending at `stackTop`; the return address is
  // `returnStub`, where the run ends. An entry that returns with RAX still
  // kUnsetRax stops as a fault ("entry did not set RAX").
  CpuStop Call(uint64_t entry, const std::vector<uint64_t>& args, uint64_t stackTop, uint64_t returnStub,
               const RunLimits& limits);

  uint64_t Instructions() const { return instructions_; }
  // Bytes of stack the last Call used below the entry's stack pointer (the
  // one pointing at its return address): the lowest RSP seen at any counted
  // instruction or service call.
  uint64_t StackDepth() const { return entryRsp_ - lowestRsp_; }

  // Ends the run from inside a client callback.
  void RequestStop(StopKind kind, std::string message);

 private:
  struct Hooks;
  friend struct Hooks;
  class StubCall;

  uint64_t Reg(int reg);
  void SetReg(int reg, uint64_t value);
  void SampleStack();
  void Flush();
  void Fail(const std::string& what);

  CpuClient& client_;
  uc_struct* uc_ = nullptr;
  std::vector<uint64_t> hooks_;
  uint64_t instructions_ = 0;
  uint64_t pending_ = 0;
  uint64_t lastRip_ = 0;
  uint64_t budget_ = 0;
  uint64_t entryRsp_ = 0, lowestRsp_ = 0;
  uint64_t trapBegin_ = 0, trapEnd_ = 0;
  std::optional<CpuStop> stop_;
  struct DeviceRange {
    Cpu* cpu;
    uint64_t base;
    uint64_t size;
  };
  std::vector<std::unique_ptr<DeviceRange>> devices_;
};

std::string HexAddress(uint64_t value);

}  // namespace qv::emu
