/*
 * Listens on loopback, in plain TCP and optionally on a second port behind TLS, and serves
 * accepted connections on threads of their own. The acceptor thread polls the listening sockets
 * together with the stop eventfd and hands new sockets to serve(), which looks at the first bytes
 * to choose between the HTTP loop and the raw stream. A request head is logged, then refused,
 * upgraded to a WebSocket or passed to the GET/POST endpoint that the connections share. One mutex
 * guards the answer and the log, and writing the eventfd starts the shutdown.
 */
#include "support/relay_standin/relay_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/exception.h"
#include "support/relay_standin/connection_io.h"
#include "support/relay_standin/raw_endpoint.h"
#include "support/relay_standin/tls_server.h"
#include "support/relay_standin/websocket_endpoint.h"
#include "vopa-rpt/tls/tls_test_certs.h"

namespace standin {
namespace {

// A listening socket on 127.0.0.1 with a port the system picks.
int listen_on_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw vopa::exception::system_error("relay_standin", "socket");
  // The braces leave sin_port at 0, which makes bind() pick a free port; getsockname() then writes
  // the real one back into address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Made before close(), which could overwrite errno.
    vopa::exception e = vopa::exception::system_error("relay_standin", "bind");
    ::close(fd);
    throw e;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

enum class first_bytes { http, raw, none };

// Reads until the first bytes tell an HTTP request from a raw stream.
first_bytes sniff(connection_io& io, std::string& buffer) {
  // With "GE" in the buffer, "GET /" still starts with it, so more bytes are needed; "GET x" fits
  // no entry either way and is raw. An empty buffer is a prefix of every entry, so the first round
  // always reads. Bytes stay in the buffer for whoever serves the connection.
  static const std::string http_starts[] = {"GET /", "POST /", "GET http://", "POST http://"};
  for (;;) {
    bool undecided = false;
    for (const std::string& start : http_starts) {
      if (buffer.rfind(start, 0) == 0) return first_bytes::http;
      if (start.rfind(buffer, 0) == 0) undecided = true;
    }
    if (!undecided) return first_bytes::raw;
    // A client that closes after an undecided "GE" still sent stream data, so that counts as raw.
    // A wake-up just repeats the comparison.
    if (io.read_some(buffer) == connection_io::wait_result::closed)
      return buffer.empty() ? first_bytes::none : first_bytes::raw;
  }
}

}  // namespace

relay_standin::relay_standin(relay_standin_options options)
    : m_handlers(std::move(options.handlers)),
      m_getpost(m_handlers),
      m_answer(std::move(options.answer)) {
  if (options.tls) {
    // An empty certificate replaces the key as well, so the two always belong together.
    if (options.tls_certificate_pem.empty()) {
      const tls_test::credentials& made = tls_test::make_credentials();
      options.tls_certificate_pem = made.server_cert;
      options.tls_key_pem = made.server_key;
    }
    m_tls = std::make_unique<tls_server>(options.tls_certificate_pem, options.tls_key_pem);
  }
  // The destructor does not run when a constructor throws, so the descriptors are closed by hand;
  // -1 marks those not opened yet. The thread starts last because it uses all of them.
  try {
    m_stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (m_stop_fd < 0) throw vopa::exception::system_error("relay_standin", "eventfd");
    m_listen_fd = listen_on_loopback(&m_port);
    if (m_tls) m_tls_listen_fd = listen_on_loopback(&m_tls_port);
    m_acceptor = std::thread([this] { accept_loop(); });
  } catch (...) {
    for (const int fd : {m_stop_fd, m_listen_fd, m_tls_listen_fd})
      if (fd >= 0) ::close(fd);
    throw;
  }
}

relay_standin::~relay_standin() {
  // The stop descriptor stays readable, so every wait of every thread ends.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(m_stop_fd, &one, sizeof one);
  // The acceptor goes first: it alone changes m_workers while it runs, so afterwards the list can
  // be walked without a lock. Descriptors are closed only after the joins, when no thread can
  // still be polling them.
  m_acceptor.join();
  for (worker& each : m_workers) each.thread.join();
  for (const int fd : {m_listen_fd, m_tls_listen_fd})
    if (fd >= 0) ::close(fd);
  ::close(m_stop_fd);
}

void relay_standin::set_answer(http_answer answer) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_answer = std::move(answer);
}

http_answer relay_standin::answer() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_answer;
}

std::vector<http_request_head> relay_standin::requests() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_requests;
}

void relay_standin::accept_loop() {
  pollfd entries[3] = {
      {m_stop_fd, POLLIN, 0}, {m_listen_fd, POLLIN, 0}, {m_tls_listen_fd, POLLIN, 0}};
  // Without TLS the third entry is left out of the poll.
  const nfds_t count = m_tls_listen_fd >= 0 ? 3 : 2;
  for (;;) {
    if (::poll(entries, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listening sockets, so a stop wins over clients that are still queued.
    if (entries[0].revents != 0) return;
    for (nfds_t i = 1; i < count; ++i) {
      if (entries[i].revents == 0) continue;
      const int fd = ::accept4(entries[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++m_accepted;
      // Threads of finished connections are joined here, so a long test with
      // many request rotations does not pile them up.
      std::erase_if(m_workers, [](worker& each) {
        if (!*each.done) return false;
        each.thread.join();
        return true;
      });
      // Shared by the worker entry and its thread, because entries move when the vector grows or
      // erases while the thread needs a fixed flag to set.
      auto done = std::make_shared<std::atomic<bool>>(false);
      const bool tls = entries[i].fd == m_tls_listen_fd;
      try {
        // The entry is added before its thread starts: if push_back threw with a thread already
        // running, destroying that joinable thread would end the process. When push_back itself
        // throws, back() is an older, joinable worker, which the handler below leaves alone.
        m_workers.push_back({std::thread(), done});
        m_workers.back().thread = std::thread([this, fd, tls, done] {
          serve(fd, tls);
          *done = true;
        });
      } catch (const std::exception&) {
        // No thread for it: the client sees the connection close.
        if (!m_workers.empty() && !m_workers.back().thread.joinable()) m_workers.pop_back();
        ::close(fd);
      }
    }
  }
}

void relay_standin::serve(int fd, bool tls) {
  try {
    connection_io io(fd, m_stop_fd);
    if (tls) io.start_tls(*m_tls);
    std::string buffer;
    switch (sniff(io, buffer)) {
      case first_bytes::http:
        serve_http(io, buffer);
        break;
      case first_bytes::raw:
        serve_raw(io, std::move(buffer), m_handlers);
        break;
      case first_bytes::none:
        break;
    }
  } catch (const std::exception&) {
    // The client went away or the stand-in stops: the connection just ends.
  }
}

void relay_standin::serve_http(connection_io& io, std::string& buffer) {
  for (;;) {
    std::optional<http_request_head> head;
    try {
      // One read may bring half a head or several requests, so the buffer is tried before each
      // read and carries leftovers into the next round.
      while (!(head = http_request_head::take(buffer)))
        if (io.read_some(buffer) == connection_io::wait_result::closed) return;
    } catch (const vopa::exception&) {
      send_refusal(io, 400, answer());
      return;
    }
    http_answer current;
    {
      // Logging the head and copying the answer under one lock gives this request a single
      // consistent answer, even if set_answer() runs while it is served.
      std::lock_guard<std::mutex> hold(m_mutex);
      m_requests.push_back(*head);
      current = m_answer;
    }
    // Status 0 means serve normally; any other status refuses the request, whatever its path, and
    // ends the connection.
    if (current.status != 0) {
      send_refusal(io, current.status, current);
      return;
    }
    const std::string path = head->path();
    if (path == "/webaccess/wstun") {
      serve_websocket(io, *head, buffer, current, m_handlers);
      return;
    }
    if (path.rfind("/webaccess/", 0) != 0) {
      send_refusal(io, 404, current);
      return;
    }
    // True keeps the connection open for another request head.
    if (!m_getpost.serve(io, *head, buffer, current)) return;
  }
}

}  // namespace standin
