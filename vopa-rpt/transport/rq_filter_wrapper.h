#pragma once

#include <map>
#include <string>

#include "netbuf/netbuf.h"
#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "transport/rq_filter_sink.h"

namespace vopa::rq_filter {

// The sink of one underlying transport: one per attempt of the first
// connection's trial and one per reconnect. Its events reach the
// connection's sink only while that sink's current transport is the one
// this wrapper was started with, so a late callback of a replaced transport
// (or of an attempt of the trial) has no effect. Before it passes broken()
// on it lets go of the filter, the user's sink and the sink.
class filter::sink::wrapper : public AutoTransportFilter::Sink {
 public:
  // s is empty for an attempt of the first connection (start makes it).
  wrapper(object<filter> owner, object<rptTransportSink> user, object<sink> s);

  void received(const netbuf& data) override;
  void broken() override;
  void queue_empty() override;

  // Makes the connection's sink over the connected transport and runs its
  // first handshake (filter::sink::start).
  object<rptTransport> start(object<rptTransport> transport, long timeout,
                             std::map<std::string, std::string>* connect_options) override;

  // The transport this wrapper reports for (a reconnect sets it once the
  // selection has connected).
  void set_transport(const rptTransport* transport);

 private:
  // Under the big lock: the sink while this wrapper's transport is its
  // current one.
  object<sink> current_sink() const;

  object<filter> m_filter;
  object<rptTransportSink> m_user;
  object<sink> m_sink;
  const rptTransport* m_transport = nullptr;  // only compared
};

}  // namespace vopa::rq_filter
