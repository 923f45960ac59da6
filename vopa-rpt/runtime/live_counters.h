#pragma once

#include <atomic>
#include <cstdint>

namespace vopa {

// Live-object counters: how many objects of a kind exist right now. They are
// read when a running process is inspected; nothing acts on their values.
using live_counter = std::atomic<int32_t>;

extern live_counter g_ptask_counter;         // call tasks
extern live_counter g_fut_queue_counter;     // future queues
extern live_counter g_pnetstream_counter;    // network streams
extern live_counter g_pnetmtstream_counter;  // socket-layer streams
extern live_counter g_psemaphore_counter;    // semaphores
extern live_counter g_pevent_counter;        // events

// A member that counts its owner in a live counter from construction to
// destruction. A copy of the owner is one more live object.
template <live_counter* Counter>
class object_counter {
 public:
  object_counter() noexcept { Counter->fetch_add(1); }
  object_counter(const object_counter&) noexcept { Counter->fetch_add(1); }
  object_counter& operator=(const object_counter&) noexcept { return *this; }
  ~object_counter() { Counter->fetch_sub(1); }
};

}  // namespace vopa
