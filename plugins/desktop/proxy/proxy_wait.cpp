/*
 * Provides a latching signal and a replaceable way to wait for it. The flag changes under the
 * mutex, so a waiter cannot miss a raise between its check and its sleep.
 */
#include "proxy/proxy_wait.h"

#include <chrono>

#include "runtime/guarded_slot.h"

namespace desktop {
namespace {

vopa::guarded_slot<proxy_wait_fn>& bound_wait() {
  static vopa::guarded_slot<proxy_wait_fn> slot;
  return slot;
}

}  // namespace

void wake_signal::raise() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_raised = true;
  m_changed.notify_all();
}

bool wake_signal::raised() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_raised;
}

bool wake_signal::wait_ms(long long ms) {
  std::unique_lock<std::mutex> hold(m_mutex);
  // The predicate absorbs spurious wake-ups and returns at once if the signal was raised earlier;
  // on timeout the result is the flag's state.
  return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_raised; });
}

void set_proxy_wait(proxy_wait_fn wait) { bound_wait().set(std::move(wait)); }

bool proxy_wait(wake_signal& signal, long long ms) {
  const proxy_wait_fn wait = bound_wait().get();
  return wait ? wait(signal, ms) : signal.wait_ms(ms);
}

}  // namespace desktop
