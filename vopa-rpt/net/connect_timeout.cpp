#include "net/connect_timeout.h"

#include "net/connect_once.h"
#include "runtime/notify_sink.h"
#include "runtime/scoped_timer.h"

namespace vopa {
namespace {

constexpr const char* log_area = "connect timeout";

class c_timeout : public i_netmt_connect_sink {
 public:
  explicit c_timeout(refc_obj<i_netmt_connect_sink> inner) : m_inner(std::move(inner)) {}

  // The first outcome, whichever it is, also stops the timer.
  void failed(const exception& reason) override {
    refc_obj<i_netmt_connect_sink> inner = m_inner.take();
    if (!inner) return;
    m_timer.cancel();
    notify_sink(log_area, [&] { inner->failed(reason); });
  }

  void connected(refc_obj<i_netmt_transport> transport, refc_obj<i_netmt_sink>& sink) override {
    // A connection after the time-out is closed: nobody waits for it.
    refc_obj<i_netmt_connect_sink> inner = m_inner.take_or_close(transport);
    if (!inner) return;
    m_timer.cancel();
    notify_sink(log_area, [&] { inner->connected(std::move(transport), sink); });
  }

  void schedule(const executor& ex, long long timeout) {
    m_timer.start(ex, timeout, [self = refc_obj<c_timeout>(this)] {
      self->failed(exception("connection timeout"));
    });
  }

 private:
  object_counter<&g_netmt_accept_connection_counter> m_counter;
  netmt_connect_once m_inner;
  // Started before the connecting code gets this sink; stopped only by the
  // first outcome, which alone gets the inner sink.
  scoped_timer m_timer;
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
