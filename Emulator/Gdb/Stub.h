// The GDB remote protocol's commands over a DebugTarget: one stop at a
// time, served until gdb resumes the guest (GDB manual, E "Remote Protocol").
#pragma once

#include <Cpu/Cpu.h>
#include <Gdb/Packet.h>
#include <Gdb/Target.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::emu::gdb {

// A byte stream to gdb.
class Transport {
 public:
  virtual ~Transport() = default;
  // Blocks for the next byte; none once the peer has gone.
  virtual std::optional<uint8_t> Receive() = 0;
  // Whether a byte is waiting, without blocking.
  virtual bool Readable() = 0;
  virtual void Send(std::string_view bytes) = 0;
};

enum class Resume { Continue, Step, Detach, Kill };

class Stub {
 public:
  Stub(DebugTarget& target, Transport& transport) : target_(target), transport_(transport) {}

  // Records the stop, tells gdb (unless `announce` is false: gdb asks with
  // '?' when it connects) and serves packets until one resumes the guest.
  // A closed connection counts as a detach.
  Resume Serve(const DebugStop& stop, bool announce);
  // While the guest runs: true once gdb has sent an interrupt.
  bool InterruptRequested();
  // The run is over: "W" with the exit status, or "X" with a signal.
  void Exited(uint8_t status);
  void Terminated(uint8_t signal);

  // One packet's reply, without framing; nullopt for packets that resume.
  // Public for tests.
  std::optional<std::string> Handle(std::string_view packet, Resume& resume);

 private:
  std::string StopReply() const;
  std::string ReadRegisters();
  std::optional<std::string> WriteRegisters(std::string_view hex);
  std::string ReadMemory(std::string_view args);
  std::string WriteMemory(std::string_view args, bool binary);
  std::string Breakpoint(std::string_view packet);
  std::string Query(std::string_view packet);
  std::optional<std::string> VPacket(std::string_view packet, Resume& resume);
  std::string MonitorCommand(std::string_view hexCommand);
  bool SetResumeAddress(std::string_view address);
  void SendPacket(std::string_view payload);

  DebugTarget& target_;
  Transport& transport_;
  PacketReader reader_;
  DebugStop last_;
};

}  // namespace qv::emu::gdb
