#include "net/connect_timeout.h"

#include <atomic>
#include <memory>

#include "runtime/scheduler.h"
#include "runtime/time_base.h"

namespace vopa {
namespace {

class c_timeout : public i_netmt_connect_sink {
 public:
  explicit c_timeout(refc_obj<i_netmt_connect_sink> inner) : m_inner(std::move(inner)) {}

  void failed(const exception& reason) override {
    refc_obj<i_netmt_connect_sink> inner = take_first();
    if (!inner) return;
    try {
      inner->failed(reason);
    } catch (...) {
    }
  }

  void connected(refc_obj<i_netmt_transport> transport, refc_obj<i_netmt_sink>& sink) override {
    refc_obj<i_netmt_connect_sink> inner = take_first();
    if (!inner) {
      // Too late: nobody waits for this connection any more.
      transport->disconnect();
      return;
    }
    try {
      inner->connected(std::move(transport), sink);
    } catch (...) {
    }
  }

  void schedule(const executor& ex, long long timeout) {
    struct fire {
      refc_obj<c_timeout> self;
      void run() { self->failed(exception("connection timeout")); }
    };
    runnable job = runnable_f(std::make_unique<fire>(fire{refc_obj<c_timeout>(this)}));
    try {
      schedule_task_executor(&m_timer, relative_time() + timeout, schedule_once, ex, job);
    } catch (...) {
      job.del(job.data);
      throw;
    }
  }

 private:
  // The inner sink for the first outcome, after the timer is stopped; an
  // empty handle for every later one.
  refc_obj<i_netmt_connect_sink> take_first() {
    if (m_outcomes.fetch_add(1) != 0) return {};
    try {
      cancel_task(m_timer);
    } catch (...) {
    }
    refc_obj<i_netmt_connect_sink> inner;
    inner.swap(m_inner);
    return inner;
  }

  object_counter<&g_netmt_accept_connection_counter> m_counter;
  refc_obj<i_netmt_connect_sink> m_inner;
  std::atomic<int> m_outcomes{0};
  // Written by the scheduler before the timer can fire, and before the
  // connecting code gets this sink.
  long long m_timer = -1;
};

}  // namespace

refc_obj<i_netmt_connect_sink> create_netmt_connect_timeout(const executor& executor,
                                                            refc_obj<i_netmt_connect_sink> sink,
                                                            long long timeout) {
  refc_obj<c_timeout> wrapper(new c_timeout(std::move(sink)));
  wrapper->schedule(executor, timeout);
  return wrapper;
}

}  // namespace vopa
