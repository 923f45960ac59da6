#pragma once

#include <utility>

namespace vopa {

// Logs the exception in flight as the failure of a sink, under area; for
// notify_sink. Never throws.
void log_sink_failure(const char* area) noexcept;

// Tells the receiver of a layer's events (the sink of the layer above, a
// connect sink) about one event: runs notify, and logs under area and drops
// whatever it throws. The layer that reports an event goes on as if the
// sink had taken it: a fault of the sink is the sink's own and must not turn
// into a failure of the reporting layer, nor vanish without a trace.
//
//   notify_sink("HTTP connection", [&] { user->failed(reason); });
template <class F>
void notify_sink(const char* area, F&& notify) noexcept {
  try {
    std::forward<F>(notify)();
  } catch (...) {
    log_sink_failure(area);
  }
}

}  // namespace vopa
