#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/relay/connection_control.h"
#include "tools/relay/getpost_endpoint.h"
#include "tools/relay/http_answer.h"
#include "tools/relay/http_request_head.h"
#include "tools/relay/listen_address.h"
#include "tools/relay/mux_session.h"
#include "tools/relay/relay_credentials.h"
#include "tools/relay/relay_event.h"
#include "tools/relay/rq_streams.h"
#include "tools/relay/stream_handler.h"

namespace standin {

class connection_io;
class tls_server;

struct relay_standin_options {
  // The first listener: a loopback address (127.0.0.0/8) and its port; 0
  // lets the system pick one.
  std::string host = "127.0.0.1";
  int port = 0;
  // Further loopback listeners, served alike; a port of 0 there takes the
  // first listener's, as a client that follows an address with its own
  // port list needs.
  std::vector<listen_address> more_listeners;
  // What the TLS server presents (see relay_state.h); without them a
  // stream that begins with a TLS record is closed.
  std::optional<relay_credentials> credentials;
  // When set (and with credentials), "MUXV2 " streams are served as the
  // relay's multiplexed connections (mux_session.h); an empty key_cs of its
  // grid becomes the CA certificate of the credentials unless no_key_cs. Unset, they are raw
  // streams like any other.
  std::optional<mux_settings> mux;
  // The RQ streams, served with MUXV2 (rq_streams.h).
  rq_settings rq;
  // Makes the handler of each new stream; an echo_handler when empty.
  // Called on connection threads, possibly several at once.
  stream_handler_factory handlers;
  http_answer answer;
  // Called for every event, one call at a time, on the thread where it
  // happened.
  event_listener events;
  // Keep every request head for requests(); a relay that runs for long
  // turns it off.
  bool keep_requests = true;
  // Connections served at once, each by a thread of its own; further ones
  // are answered "503 Service Unavailable" and closed (refused_connections.h).
  int max_connections = 1024;
  // Bounds of a request head: its size, and the time from the connection's
  // start (or the end of the previous request) until the head is complete.
  // The time also bounds the TLS handshakes, the first bytes that tell
  // what the stream is and the head of a "MUXV2 " or "RQ " stream (in a
  // WebSocket tunnel: from the upgrade on).
  std::size_t max_head_bytes = http_request_head::default_max_bytes;
  std::chrono::milliseconds head_deadline{10000};
};

// A stand-in for the relay server's tunnel endpoints on one port of
// 127.0.0.1: what the client's direct TCP and TLS connections, CONNECT,
// WebSocket and GET/POST tunnels reach. What happens to the tunnelled byte
// stream is up to the handler that the options make for each stream (echo
// by default). The real relay's inner working is not known here, so
// everything below is this program's own choice, kept simple.
//
// Each accepted connection is served by a thread of its own. Its first bytes
// decide what it carries (stream_classifier.cpp holds the table), and so do
// the first bytes of the plaintext of each TLS layer:
//
// - a TLS record (0x16): the server side of TLS (mbed TLS with its default
//   suites and versions, DHE included; no client certificate asked for),
//   then the plaintext is classified again, so TLS inside TLS works too (at
//   most three layers).
// - "MUXV2 " when the options ask for it: a multiplexed connection, see
//   mux_session.h. Its events are mux_session's, with the connection's
//   number. Without the options it is a raw stream. The same holds for the
//   stream that a WebSocket or GET/POST tunnel carries; over GET/POST, whose
//   session spans connections, the events and services see connection 0.
// - "RQ " when MUXV2 is served: a reconnect-queue stream, see rq_streams.h,
//   whose payloads are classified again as a tunnel's stream is (MUXV2 or
//   the handler's), without a second RQ layer. Raw, in TLS or in the
//   tunnels; a GET/POST session names the first listener's address as its
//   "Server".
// - "GET /", "POST /", "GET http://" or "POST http://": HTTP requests, see
//   below. A proxy's absolute URL is read as its path.
// - anything else: the raw stream target. All bytes both ways are stream
//   data (what a CONNECT through a proxy, a TLS connection or a direct TCP
//   connection carries). The client has to speak first, as the relay
//   protocol's client does.
//
// HTTP requests (heads are recorded, see requests()):
// - "/webaccess/wstun": WebSocket upgrade. The request needs "Upgrade"
//   containing "websocket", "Connection" containing "upgrade" (any case),
//   "Sec-WebSocket-Version: 13" and a "Sec-WebSocket-Key", else 400. Answer:
//   "HTTP/1.1 101 Switching Protocols", "Upgrade: websocket",
//   "Connection: Upgrade", "Sec-WebSocket-Accept: " base64(SHA-1(key +
//   258EAFA5-E914-47DA-95CA-C5AB0DC85B11)). Then each send of the handler
//   goes out as unmasked binary frames with FIN set, at most 0x100000 payload
//   bytes each. From the client the relay takes binary messages, whole or
//   fragmented, masked or not (the tunnel client does not mask), and passes
//   their payloads on as stream bytes; a ping is answered with a pong with
//   its payload, a pong goes to the handler, a close is answered with a
//   close carrying the client's code and ends the connection. Text messages
//   (1003), frames over 0x100000 bytes (1009) and protocol faults (1002) are
//   answered with a close frame and end the connection. When the handler
//   closes the stream, a close frame with 1000 follows the queued data.
// - "/webaccess/<hex of id=...>": the GET/POST tunnel, see getpost_endpoint.
// - any other path: 404. A malformed head: 400; one over the size bound:
//   431.
// Every response carries the answer's "Server" field when it names one.
//
// Events (relay_event.h) tell the listener what happens to each connection,
// numbered from 1 in order of acceptance.
//
// Streams wait without a time-out once they are classified and, for
// "MUXV2 " and "RQ " streams (raw, in TLS or in a WebSocket tunnel), their
// request head is complete; until then the head deadline holds. Everything
// ends when the relay is destroyed: the destructor closes the listening
// socket, wakes every connection thread, joins them all, and then tells the
// handlers of the streams still open that they are closed.
class relay_standin {
 public:
  // Throws vopa::exception when the port or TLS cannot be set up.
  explicit relay_standin(relay_standin_options options = {});
  ~relay_standin();
  relay_standin(const relay_standin&) = delete;
  relay_standin& operator=(const relay_standin&) = delete;

  // The first listener's port.
  int port() const { return m_port; }
  // Every listener as it is bound, the first one first.
  std::vector<listen_address> listeners() const { return m_listeners; }
  // The RQ streams and their knobs.
  rq_streams& rq() { return *m_rq; }

  // Applies to request heads that arrive from now on.
  void set_answer(http_answer answer);
  http_answer answer() const;

  // Every request head so far, in arrival order (none unless the options
  // keep them).
  std::vector<http_request_head> requests() const;
  // Connections accepted so far, refused ones included.
  int accepted_connections() const { return m_accepted; }
  // Connections being served now.
  int open_connections() const { return m_open; }
  // Closes the connection with that number; false when it is not open.
  bool drop(int connection);
  // The handle on the connection with that number; null when it is not
  // open. Connections carried by GET/POST, which span connections, have
  // none.
  std::shared_ptr<connection_control> control(int connection) const;

 private:
  struct worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // What the serving of one connection has found out so far.
  struct connection_state {
    int number;
    std::string layers;  // "tls+tls+", then the endpoint
    bool endpoint_told = false;
    std::string end_reason;
    std::string local;  // the address the client connected to
  };

  void accept_loop();
  // When the process is out of descriptors: the reserve descriptor makes
  // room for one connection of the listener, which is answered at once and
  // closed, and is then taken again.
  void refuse_through_reserve(int listen_fd);
  // Serves the connection to its end; returns the "closed" event.
  relay_event serve(int fd, int number);
  void serve_layers(connection_io& io, connection_state& state);
  void serve_http(connection_io& io, std::string& buffer, connection_state& state);
  void serve_mux(connection_io& io, std::string buffer, connection_state& state);
  void serve_rq(connection_io& io, std::string buffer, connection_state& state);
  // A multiplexed session on connection `number`, with `control` its handle
  // (null when the stream spans connections).
  std::shared_ptr<stream_handler> make_mux_session(int number,
                                                   std::shared_ptr<connection_control> control);
  // The handlers of WebSocket and GET/POST streams: with MUXV2 served, a
  // stream that begins with "MUXV2 " becomes a multiplexed session, one that
  // begins with "RQ " an RQ connection to `local`.
  stream_handler_factory tunnel_handlers(int number, const std::string& local);
  // The inner handler of an RQ stream.
  std::shared_ptr<stream_handler> make_rq_inner(int number);
  void tell_endpoint(connection_state& state, const std::string& endpoint);
  void emit(relay_event event);

  const stream_handler_factory m_handlers;
  const event_listener m_events;
  const bool m_keep_requests;
  const int m_max_connections;
  const std::size_t m_max_head_bytes;
  const std::chrono::milliseconds m_head_deadline;
  std::unique_ptr<tls_server> m_tls;
  std::optional<mux_settings> m_mux;  // set in the constructor, then read only
  std::atomic<int> m_mux_streams{0};  // MUXV2 streams begun, for answer_streams
  // One listener call at a time. Made before the RQ streams and the GET/POST
  // endpoint, whose sessions still end, and may tell of it, while they are
  // destroyed.
  std::mutex m_event_mutex;
  std::unique_ptr<rq_streams> m_rq;   // before the endpoint, whose sessions may use it
  getpost_endpoint m_getpost;
  int m_stop_fd = -1;
  int m_reserve_fd = -1;  // kept open for accepting when descriptors run out
  std::vector<int> m_listen_fds;
  std::vector<listen_address> m_listeners;
  int m_port = 0;
  std::atomic<int> m_accepted{0};
  std::atomic<int> m_open{0};
  std::atomic<bool> m_stopping{false};

  mutable std::mutex m_mutex;  // guards the answer and the request log
  http_answer m_answer;
  std::vector<http_request_head> m_requests;

  mutable std::mutex m_live_mutex;  // guards m_live
  std::map<int, std::shared_ptr<connection_control>> m_live;

  std::thread m_acceptor;
  std::vector<worker> m_workers;  // touched by the acceptor, then the destructor
};

}  // namespace standin
