/*
 * Turns the registered sockets into poll entries and calls the sinks of those that are ready. fill
 * runs before the wait and dispatch after it, on the same wait set.
 */
#include "ioloop/socket_table.h"

#include <algorithm>
#include <vector>

#include "runtime/notify_sink.h"
#include "runtime/random.h"

namespace {

short poll_events_of(std::int32_t flags) {
  short events = 0;
  // Flags 6 ask for both directions; 0 asks for none, yet poll still reports errors and hang-ups.
  if (flags & sock_data::wait_read) events |= POLLIN;
  if (flags & sock_data::wait_write) events |= POLLOUT;
  return events;
}

// The process-wide vopa::rand as a generator for std::shuffle.
struct process_random {
  using result_type = unsigned;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 2147483647u; }
  result_type operator()() const { return static_cast<result_type>(vopa::rand()); }
};

}  // namespace

void socket_table::fill(native_select& wait) const {
  wait.reset();
  for (const auto& [descriptor, data] : sockets) wait.add(descriptor, poll_events_of(data.flags));
}

void socket_table::dispatch(const native_select& wait) {
  std::set<int> ready;
  // Emptied before any sink runs, so a descriptor that a sink adds to pending waits for the next
  // pass.
  ready.swap(pending);
  wait.events(ready);
  if (ready.empty()) return;

  std::vector<int> order(ready.begin(), ready.end());
  std::shuffle(order.begin(), order.end(), process_random{});
  for (int descriptor : order) {
    // Looked up anew for each descriptor, since an earlier sink in this pass may have removed it.
    auto found = sockets.find(descriptor);
    if (found == sockets.end()) continue;
    // The entry may go while its sink runs; the handle keeps the sink alive.
    const vopa::object<rptModuleSink> sink = found->second.sink;
    vopa::notify_sink("socket loop", [&] { sink->socket_ready(descriptor); });
  }
}
