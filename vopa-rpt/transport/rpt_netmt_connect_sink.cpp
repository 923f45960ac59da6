#include "transport/rpt_netmt_connect_sink.h"

#include <mutex>
#include <optional>
#include <utility>

#include "base/exception.h"
#include "runtime/live_counters.h"
#include "runtime/semaphore.h"
#include "transport/netmt_2_tr.h"

namespace vopa {
namespace {

// Called by the socket layer on its threads (connected on a poll listener
// thread, so without the big lock) and waited on by the selection's thread;
// each outcome posts the semaphore once.
class c_rpt_netmt_connect_sink final : public rpt_netmt_connect_sink,
                                       public i_netmt_connect_sink {
 public:
  object<rptTransport> wait_transport() override {
    m_ready.wait();
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_failure) throw *m_failure;
    return m_transport;
  }

  refc_obj<i_netmt_connect_sink> set_sink(object<rptTransportSink> sink) override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_sink = std::move(sink);
    }
    return refc_obj<i_netmt_connect_sink>(this);
  }

  void connected(refc_obj<i_netmt_transport> transport, refc_obj<i_netmt_sink>& events) override {
    object<rptTransportSink> sink;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      sink = m_sink;
    }
    object<rptTransport> adapter(netmt_2_tr::create(std::move(transport), std::move(sink), events));
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_transport = std::move(adapter);
    }
    m_ready.post();
  }

  // A later failure replaces an earlier one.
  void failed(const exception& reason) override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_failure = reason;
    }
    m_ready.post();
  }

 private:
  object_counter<&g_netmt_accept_connection_counter> m_counter;
  std::mutex m_lock;  // the fields below
  object<rptTransportSink> m_sink;
  semaphore m_ready{0, 0};
  object<rptTransport> m_transport;
  std::optional<exception> m_failure;
};

}  // namespace

refc_obj<rpt_netmt_connect_sink> rpt_netmt_connect_sink::create() {
  return refc_obj<rpt_netmt_connect_sink>(new c_rpt_netmt_connect_sink);
}

}  // namespace vopa
