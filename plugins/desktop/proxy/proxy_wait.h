#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace desktop {

// What ends the waits of an encoder proxy's loops at once: raised when the
// link is given up, so that a loop in the middle of its one-second sleep
// goes on to its teardown without sleeping out the rest. Stays raised.
class wake_signal {
 public:
  void raise();
  bool raised() const;
  // Waits up to ms milliseconds; true as soon as the signal is raised.
  bool wait_ms(long long ms);

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_raised = false;
};

// How the loops wait: the real wait_ms unless a test binds a function that
// stands in for the clock (it answers whether the signal is raised).
// Process-wide; an empty function restores the real wait.
using proxy_wait_fn = std::function<bool(wake_signal& signal, long long ms)>;
void set_proxy_wait(proxy_wait_fn wait);

// Waits through the bound function; true when the signal is raised.
bool proxy_wait(wake_signal& signal, long long ms);

}  // namespace desktop
