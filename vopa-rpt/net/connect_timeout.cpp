#include "net/connect_timeout.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "net/connect_once.h"
#include "runtime/notify_sink.h"
#include "runtime/scoped_timer.h"
#include "runtime/time_base.h"

namespace vopa {
namespace {

constexpr const char* log_area = "connect timeout";

class c_timeout : public i_netmt_connect_sink, public connect_timeout_clock {
 public:
  c_timeout(refc_obj<i_netmt_connect_sink> inner, const executor& ex)
      : m_inner(std::move(inner)), m_executor(ex) {}

  // The first outcome, whichever it is, also stops the timer.
  void failed(const exception& reason) override {
    refc_obj<i_netmt_connect_sink> inner = m_inner.take();
    if (!inner) return;
    stop();
    notify_sink(log_area, [&] { inner->failed(reason); });
  }

  void connected(refc_obj<i_netmt_transport> transport, refc_obj<i_netmt_sink>& sink) override {
    // A connection after the time-out is closed: nobody waits for it.
    refc_obj<i_netmt_connect_sink> inner = m_inner.take_or_close(transport);
    if (!inner) return;
    stop();
    notify_sink(log_area, [&] { inner->connected(std::move(transport), sink); });
  }

  void schedule(long long timeout) {
    std::lock_guard<std::mutex> hold(m_clock);
    m_deadline = relative_time() + timeout;
    arm(timeout);
  }

  void pause() override {
    std::lock_guard<std::mutex> hold(m_clock);
    if (m_ended || m_paused++ > 0) return;
    m_left = std::max(0LL, m_deadline - relative_time());
    m_timer.cancel();
  }

  void resume() override {
    std::optional<exception> cannot_arm;
    {
      std::lock_guard<std::mutex> hold(m_clock);
      if (m_paused == 0 || --m_paused > 0 || m_ended) return;
      m_deadline = relative_time() + m_left;
      try {
        arm(m_left);
        return;
      } catch (const exception& e) {
        cannot_arm = e;
      }
    }
    failed(*cannot_arm);
  }

 private:
  // Called with m_clock held.
  void arm(long long after) {
    m_timer.start(m_executor, after, [self = refc_obj<c_timeout>(this)] {
      self->failed(exception("connection timeout"));
    });
  }

  void stop() {
    std::lock_guard<std::mutex> hold(m_clock);
    m_ended = true;
    m_timer.cancel();
  }

  object_counter<&g_netmt_accept_connection_counter> m_counter;
  netmt_connect_once m_inner;
  const executor m_executor;
  // Guards the timer and the clock below: the outcome, the timer and a
  // pause may come from different threads. Cancelling under it never waits
  // for a run of the timer, whose failed() takes it too.
  std::mutex m_clock;
  // Started before the connecting code gets this sink; stopped by the first
  // outcome, which alone gets the inner sink, and while paused.
  scoped_timer m_timer;
  long long m_deadline = 0;  // relative time at which the time-out falls
  long long m_left = 0;      // time left at the first pause
  int m_paused = 0;
  bool m_ended = false;
};

refc_obj<c_timeout> make_timeout(const executor& executor, refc_obj<i_netmt_connect_sink> sink,
                                 long long timeout) {
  refc_obj<c_timeout> wrapper(new c_timeout(std::move(sink), executor));
  wrapper->schedule(timeout);
  return wrapper;
}

}  // namespace

refc_obj<i_netmt_connect_sink> create_netmt_connect_timeout(const executor& executor,
                                                            refc_obj<i_netmt_connect_sink> sink,
                                                            long long timeout) {
  return make_timeout(executor, std::move(sink), timeout);
}

refc_obj<i_netmt_connect_sink> create_netmt_connect_timeout(const executor& executor,
                                                            refc_obj<i_netmt_connect_sink> sink,
                                                            long long timeout,
                                                            refc_obj<connect_timeout_clock>& clock) {
  refc_obj<c_timeout> wrapper = make_timeout(executor, std::move(sink), timeout);
  clock = wrapper;
  return wrapper;
}

}  // namespace vopa
