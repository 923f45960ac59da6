/*
 * Turns each transport event into a job posted to the receiver's executor, so that the receiver's
 * code runs there and not inside the transport's call. Each job holds its own reference to the
 * receiver, which keeps it alive while the job waits. An error empties the sink's target, and
 * events after that are ignored.
 */
#include <memory>

#include "net/netmt_transport.h"
#include "runtime/post_job.h"

// The sink that moves a transport's events to the executor its receiver
// names: i_netmt_executor_sink::forward_to_executor.
namespace vopa {
namespace {

class c_fwdsink : public i_netmt_sink {
 public:
  explicit c_fwdsink(refc_obj<i_netmt_executor_sink> target) : m_target(std::move(target)) {}

  void error(const exception& reason) override {
    refc_obj<i_netmt_executor_sink> target;
    target.swap(m_target);  // nothing is forwarded after an error
    if (!target) return;
    struct job {
      refc_obj<i_netmt_executor_sink> target;
      exception reason;
      void run() { target->error(reason); }
    };
    // The executor is fetched first because the next line moves target into the job.
    const executor ex = target->executor();
    post_job(ex, std::make_unique<job>(job{std::move(target), reason}));
  }

  void received(netbuf& data, netmt_packet_handled& token) override {
    if (!m_target) return;
    struct job {
      refc_obj<i_netmt_executor_sink> target;
      netbuf data;
      netmt_packet_handled token;
      void run() { target->received(data, token); }
    };
    auto forwarded = std::make_unique<job>(job{m_target, netbuf(), netmt_packet_handled()});
    // The swaps hand the packet and its token to the job and leave the caller with the job's fresh
    // ones.
    forwarded->data.swap(data);
    forwarded->token.swap(token);
    post_job(m_target->executor(), std::move(forwarded));
  }

  void queue_empty() override {
    if (!m_target) return;
    struct job {
      refc_obj<i_netmt_executor_sink> target;
      void run() { target->queue_empty(); }
    };
    post_job(m_target->executor(), std::make_unique<job>(job{m_target}));
  }

 private:
  object_counter<&g_netmt_sink_counter> m_counter;
  refc_obj<i_netmt_executor_sink> m_target;
};

}  // namespace

refc_obj<i_netmt_sink> i_netmt_executor_sink::forward_to_executor() {
  // The new sink holds a reference to this receiver until an error arrives or the sink is
  // destroyed.
  return refc_obj<i_netmt_sink>(new c_fwdsink(refc_obj<i_netmt_executor_sink>(this)));
}

}  // namespace vopa
