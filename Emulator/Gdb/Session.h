// `run --gdb`: the stub attached to the machine's processor. The guest
// stops before the image's entry (an internal breakpoint there) and waits
// for gdb; from then on gdb's packets decide when it runs.
#pragma once

#include <Gdb/CpuTarget.h>
#include <Gdb/Server.h>
#include <Gdb/Stub.h>
#include <Machine/Machine.h>

#include <memory>
#include <ostream>

namespace qv::emu::gdb {

class Session final : public MachineDebugger, public CpuDebugger {
 public:
  // Listens at once (InputError when it cannot); `log` hears where.
  Session(const Endpoint& endpoint, std::ostream& log);

  void Attach(Cpu& cpu, const Image& image, std::function<RunResult()> snapshot) override;
  void Stopped(const DebugStop& stop) override;
  bool StopRequested() override;
  // The run is over: tells a gdb still attached how it ended.
  void Finish(const RunResult& result);

 private:
  void Apply(Resume resume);
  void Detach();

  TcpServer server_;
  std::ostream& log_;
  Cpu* cpu_ = nullptr;
  std::unique_ptr<CpuTarget> target_;
  std::unique_ptr<Stub> stub_;
  uint64_t entry_ = 0;
  bool waitingForEntry_ = true;
  bool attached_ = false;
};

}  // namespace qv::emu::gdb
