#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "http/http_header.h"
#include "netbuf/netbuf.h"
#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "runtime/scoped_timer.h"
#include "runtime/semaphore.h"
#include "transport/rq_filter.h"
#include "transport/rqueue.h"

namespace vopa::rq_filter {

// One filtered connection, kept across its reconnects: the stream's key and
// queue, the current underlying transport and the user's sink.
//
// States, from the fields:
//   handshaking  !connected, !closing, transport set    start; a reconnect's transport
//   open          connected, !closing, transport set    a status-200 answer
//   waiting      !connected, !closing, no transport     a break while open
//   closed        closing, no transport                 final
// The user's broken() runs once, on entering closed, while the sink still
// has a user then; a waiting start or reconnect wakes at once.
//
// Every operation runs under the big lock, except that start and reconnect
// wait for the answer with it released; call them without holding it.
class filter::sink : public AutoTransportFilter::Sink {
 public:
  class wrapper;
  class sender;

  sink(object<filter> owner, object<rptTransportSink> user);
  ~sink() override;

  // From the current transport, through its wrapper.
  void received(const netbuf& data) override;
  void broken() override;
  void queue_empty() override;

  // The first handshake on transport: sends the request, waits up to
  // timeout seconds for a status-200 answer and returns the sender.
  // Otherwise the user is dropped unheard (unless it already heard
  // broken()), the connection closes and the function exception "connect"
  // is thrown.
  object<rptTransport> start(object<rptTransport> transport, long timeout,
                             std::map<std::string, std::string>* connect_options) override;

  // The sender's operations.
  void send(const netbuf& data);
  void disconnect();
  void set_user(object<rptTransportSink> user);
  void no_delay();
  int64_t last_received();
  void ioctl(const std::string& request, std::string& reply);

  // Whether transport is the current underlying one (a wrapper asks).
  bool is_current(const rptTransport* transport) const;

  // The scheduled reconnect (rq_reconnect.cpp), on a pool thread: a fresh
  // selection to the server, the handshake with the same key, then the
  // resend. Any failure closes the connection.
  void reconnect();

 private:
  void send_request(const object<rptTransport>& transport);
  // Waits for the answer without the big lock; then, under it, whether the
  // handshake on transport has completed and the connection goes on.
  bool wait_answered(const object<rptTransport>& transport);
  void handle_response(const netbuf& data);
  void handle_data(const netbuf& data);
  // Hands at most one queued packet to the transport and every received
  // packet to the user; true when a packet went to the transport.
  bool pump();
  // The user's queue_empty(), unless too much waits for acknowledgement.
  void tell_queue_empty();
  void close();
  void schedule_reconnect();
  // The "Server" of the first answer when the server-name check lets it
  // lead the reconnects; "" (the same host) otherwise.
  std::string checked_server(const std::string& named) const;
  // A call into an underlying transport whose failure changes nothing here
  // (a transport that broke says so through its sink); the failure is
  // logged.
  static void quietly(const char* what, const std::function<void()>& call) noexcept;

  object<filter> m_filter;
  object<rptTransportSink> m_user;
  std::string m_key;
  rqueue m_queue;
  bool m_connected = false;
  riro::http m_response;
  semaphore m_answered{0, 0};
  object<rptTransport> m_transport;
  int64_t m_last_received_time;
  bool m_no_delay_requested = false;
  bool m_closing = false;
  std::map<std::string, std::string> m_options;
  long m_timeout = 0;
  std::string m_server;
  // The user is owed a queue_empty() held back while too much was
  // unacknowledged.
  bool m_queue_empty_owed = false;
  scoped_timer m_reconnect;
};

}  // namespace vopa::rq_filter
