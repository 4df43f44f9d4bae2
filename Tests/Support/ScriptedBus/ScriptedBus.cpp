/*
 * Answers bus reads from three maps that the setters fill, and passes writes to callbacks. Queues
 * and callbacks are keyed by space and address alone, while defaults also need the exact width.
 * The setters may run in any order, even between accesses, since each access looks the maps up
 * afresh.
 */
#include "Tests/Support/ScriptedBus/ScriptedBus.h"

namespace qv::test {

using qv::host::Space;

void ScriptedBus::SetDefault(Space space, std::uint64_t address, unsigned width, std::uint64_t value) {
  defaults_[{space, address, width}] = value;
}

void ScriptedBus::QueueReads(Space space, std::uint64_t address, std::initializer_list<std::uint64_t> values) {
  auto& queue = queues_[{space, address}];
  // Appends, so repeated calls for one address extend the script. OnRead and OnWrite instead
  // replace what was set.
  queue.insert(queue.end(), values.begin(), values.end());
}

void ScriptedBus::OnRead(Space space, std::uint64_t address, ReadCallback callback) {
  readCallbacks_[{space, address}] = std::move(callback);
}

void ScriptedBus::OnWrite(Space space, std::uint64_t address, WriteCallback callback) {
  writeCallbacks_[{space, address}] = std::move(callback);
}

std::size_t ScriptedBus::PendingReads() const {
  std::size_t pending = 0;
  for (const auto& [location, queue] : queues_) {
    pending += queue.size();
  }
  return pending;
}

std::uint64_t ScriptedBus::Read(Space space, std::uint64_t address, unsigned width) {
  // A drained queue stays in the map, so emptiness is tested too: after {0x00, 0x60}, the third
  // read falls through to the callback.
  if (auto queue = queues_.find({space, address}); queue != queues_.end() && !queue->second.empty()) {
    const std::uint64_t value = queue->second.front();
    queue->second.pop_front();
    return value;
  }
  if (auto callback = readCallbacks_.find({space, address}); callback != readCallbacks_.end()) {
    // The callback runs in place, so it must not replace itself through OnRead.
    return callback->second(width);
  }
  if (auto value = defaults_.find({space, address, width}); value != defaults_.end()) {
    return value->second;
  }
  // All 64 bits are set whatever the width.
  return ~0ull;
}

void ScriptedBus::Write(Space space, std::uint64_t address, unsigned width, std::uint64_t value) {
  if (auto callback = writeCallbacks_.find({space, address}); callback != writeCallbacks_.end()) {
    callback->second(width, value);
  }
}

}  // namespace qv::test
