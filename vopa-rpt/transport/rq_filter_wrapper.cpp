/*
 * Stands between one underlying transport and the connection's sink, passing an event on only if
 * current_sink() finds that the two still belong together. For a first connection start creates
 * the sink; a reconnect hands it to the constructor and names the transport later with
 * set_transport.
 */
#include "transport/rq_filter_wrapper.h"

#include <utility>

#include "runtime/big_lock.h"

namespace vopa::rq_filter {

filter::sink::wrapper::wrapper(object<filter> owner, object<rptTransportSink> user, object<sink> s)
    : m_filter(std::move(owner)), m_user(std::move(user)), m_sink(std::move(s)) {}

object<filter::sink> filter::sink::wrapper::current_sink() const {
  if (!m_sink || !m_transport || !m_sink->is_current(m_transport)) return {};
  return m_sink;
}

void filter::sink::wrapper::received(const netbuf& data) {
  big_lock_guard lock;
  if (object<sink> s = current_sink()) s->received(data);
}

void filter::sink::wrapper::broken() {
  big_lock_guard lock;
  object<sink> s = current_sink();
  if (!s) return;
  // The local s keeps the sink alive while the members are cleared.
  m_filter.reset();
  m_user.reset();
  m_sink.reset();
  m_transport = nullptr;
  s->broken();
}

void filter::sink::wrapper::queue_empty() {
  big_lock_guard lock;
  if (object<sink> s = current_sink()) s->queue_empty();
}

object<rptTransport> filter::sink::wrapper::start(object<rptTransport> transport, long timeout,
                                                  std::map<std::string, std::string>* connect_options) {
  object<sink> s;
  {
    big_lock_guard lock;
    m_transport = transport.get();
    s = object<sink>(new sink(m_filter, m_user));
    m_sink = s;
  }
  // Called with the lock released: the sink waits here for an answer that comes in through
  // received(), which needs the lock.
  return s->start(std::move(transport), timeout, connect_options);
}

void filter::sink::wrapper::set_transport(const rptTransport* transport) {
  big_lock_guard lock;
  m_transport = transport;
}

}  // namespace vopa::rq_filter
