/*
 * Each call goes straight to the connection's sink, which takes the big lock itself and outlasts
 * any single underlying transport; the reference held here keeps that sink alive as long as the
 * sender exists.
 */
#include "transport/rq_filter_sender.h"

#include <utility>

namespace vopa::rq_filter {

filter::sink::sender::sender(object<sink> s) : m_sink(std::move(s)) {}

void filter::sink::sender::send(const netbuf& data) { m_sink->send(data); }

void filter::sink::sender::disconnect() { m_sink->disconnect(); }

void filter::sink::sender::set_sink(object<rptTransportSink> user) { m_sink->set_user(std::move(user)); }

void filter::sink::sender::no_delay() { m_sink->no_delay(); }

int64_t filter::sink::sender::last_received() { return m_sink->last_received(); }

void filter::sink::sender::ioctl(const std::string& request, std::string& reply) {
  m_sink->ioctl(request, reply);
}

}  // namespace vopa::rq_filter
