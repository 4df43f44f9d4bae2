// A bus whose reads follow a script, for access-sequence tests.
//
// A read of (space, address, width) is answered by, in this order:
//   1. the next value queued for (space, address) with QueueReads (FIFO, any
//      width; each value is used once);
//   2. the read callback set for (space, address) with OnRead;
//   3. the default set for (space, address, width) with SetDefault;
//   4. all ones, as when no device decodes the address.
// Writes go to the write callback for (space, address), if any; otherwise
// nowhere. Every access, read or write, is already in qv::host::AccessLog(),
// so tests compare that log against the expected sequence.
//
//   qv::test::ScriptedBus bus;
//   bus.QueueReads(qv::host::Space::Port, 0x3FD, {0x00, 0x60});  // busy, then empty
//   qv::host::ScopedBus plugged(bus);
#pragma once

#include "Kit/HostIoLib/HostBus.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <tuple>
#include <utility>

namespace qv::test {

class ScriptedBus : public qv::host::Bus {
 public:
  using ReadCallback = std::function<std::uint64_t(unsigned width)>;
  using WriteCallback = std::function<void(unsigned width, std::uint64_t value)>;

  void SetDefault(qv::host::Space space, std::uint64_t address, unsigned width, std::uint64_t value);
  void QueueReads(qv::host::Space space, std::uint64_t address, std::initializer_list<std::uint64_t> values);
  void OnRead(qv::host::Space space, std::uint64_t address, ReadCallback callback);
  void OnWrite(qv::host::Space space, std::uint64_t address, WriteCallback callback);

  // Queued answers not read yet, over all addresses: a test can require 0.
  std::size_t PendingReads() const;

  std::uint64_t Read(qv::host::Space space, std::uint64_t address, unsigned width) override;
  void Write(qv::host::Space space, std::uint64_t address, unsigned width, std::uint64_t value) override;

 private:
  using Location = std::pair<qv::host::Space, std::uint64_t>;
  using SizedLocation = std::tuple<qv::host::Space, std::uint64_t, unsigned>;

  std::map<SizedLocation, std::uint64_t> defaults_;
  std::map<Location, std::deque<std::uint64_t>> queues_;
  std::map<Location, ReadCallback> readCallbacks_;
  std::map<Location, WriteCallback> writeCallbacks_;
};

}  // namespace qv::test
