#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/relay_standin/getpost_endpoint.h"
#include "support/relay_standin/http_answer.h"
#include "support/relay_standin/http_request_head.h"
#include "support/relay_standin/stream_handler.h"

namespace standin {

class connection_io;
class tls_server;

struct relay_standin_options {
  // Also listen on a second port that terminates TLS first.
  bool tls = false;
  // PEM texts of the TLS port's certificate and key; when empty, the
  // process's test certificate for "localhost" (made with openssl).
  std::string tls_certificate_pem;
  std::string tls_key_pem;
  // Makes the handler of each new stream; an echo_handler when empty.
  // Called on connection threads, possibly several at once.
  stream_handler_factory handlers;
  http_answer answer;
};

// A stand-in for the relay server's tunnel endpoints, on 127.0.0.1 with
// free ports: what the client's CONNECT, WebSocket and GET/POST tunnels
// reach. What happens to the tunnelled byte stream is up to the handler that
// the options make for each stream (echo by default).
//
// Each accepted connection is served by a thread of its own. On the TLS
// port the stand-in first runs the server side of TLS (mbed TLS with its
// default suites and versions, DHE included; no client certificate asked
// for). Then the first bytes decide:
//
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
//   bytes each. From the client the stand-in takes binary messages, whole or
//   fragmented, masked or not (the tunnel client does not mask), and passes
//   their payloads on as stream bytes; a ping is answered with a pong with
//   its payload, a pong goes to the handler, a close is answered with a
//   close carrying the client's code and ends the connection. Text messages
//   (1003), frames over 0x100000 bytes (1009) and protocol faults (1002) are
//   answered with a close frame and end the connection. When the handler
//   closes the stream, a close frame with 1000 follows the queued data.
// - "/webaccess/<hex of id=...>": the GET/POST tunnel, see getpost_endpoint.
// - any other path: 404.
// Every response carries the answer's "Server" field when it names one.
//
// Everything waits without a time-out but ends when the stand-in is
// destroyed: the destructor closes the listening sockets, wakes every
// connection thread, joins them all, and then tells the handlers of the
// streams still open that they are closed.
class relay_standin {
 public:
  // Throws vopa::exception when the ports or TLS cannot be set up.
  explicit relay_standin(relay_standin_options options = {});
  ~relay_standin();
  relay_standin(const relay_standin&) = delete;
  relay_standin& operator=(const relay_standin&) = delete;

  int port() const { return m_port; }
  // 0 without TLS.
  int tls_port() const { return m_tls_port; }

  // Applies to request heads that arrive from now on.
  void set_answer(http_answer answer);
  http_answer answer() const;

  // Every request head so far, in arrival order.
  std::vector<http_request_head> requests() const;
  // Connections accepted so far, on both ports.
  int accepted_connections() const { return m_accepted; }

 private:
  struct worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void accept_loop();
  void serve(int fd, bool tls);
  void serve_http(connection_io& io, std::string& buffer);

  const stream_handler_factory m_handlers;
  std::unique_ptr<tls_server> m_tls;
  getpost_endpoint m_getpost;
  int m_stop_fd = -1;
  int m_listen_fd = -1;
  int m_tls_listen_fd = -1;
  int m_port = 0;
  int m_tls_port = 0;
  std::atomic<int> m_accepted{0};

  mutable std::mutex m_mutex;  // guards the answer and the request log
  http_answer m_answer;
  std::vector<http_request_head> m_requests;

  std::thread m_acceptor;
  std::vector<worker> m_workers;  // touched by the acceptor, then the destructor
};

}  // namespace standin
