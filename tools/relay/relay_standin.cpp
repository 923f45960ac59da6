/*
 * Accepts loopback connections and works out from their first bytes what each one carries. One
 * acceptor thread polls the listeners and gives every admitted connection a worker thread, which
 * peels off TLS layers, classifies the plaintext and passes the stream to the HTTP, mux, RQ or raw
 * path. What happens is reported through emit, which serialises the listener calls. Separate
 * mutexes guard the answer with the request log, the table of live connections, and the listener.
 * Shutdown depends on one stop descriptor that the threads wait on, and on joining them before
 * anything they use is released.
 */
#include "tools/relay/relay_standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "tools/relay/connection_io.h"
#include "tools/relay/mux_sniffer.h"
#include "tools/relay/raw_endpoint.h"
#include "tools/relay/refused_connections.h"
#include "tools/relay/stream_classifier.h"
#include "tools/relay/tls_server.h"
#include "tools/relay/websocket_endpoint.h"

namespace standin {
namespace {

// TLS layers one connection may stack; each costs a handshake and a session.
constexpr std::size_t max_tls_layers = 3;

// A listening socket on a loopback address.
int listen_on_loopback(const std::string& host, int* port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // inet_pton takes dotted IPv4 text only, so a name such as "localhost" ends in the exception
  // too.
  if (!is_loopback_host(host) || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
    throw vopa::exception("relay_standin: listens on loopback only, not on " + host);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw vopa::exception::system_error("relay_standin", "socket");
  // Lets a restarted relay bind a fixed port while connections of the previous run are still in
  // TIME_WAIT.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  address.sin_port = htons(static_cast<std::uint16_t>(*port));
  socklen_t size = sizeof address;
  // getsockname comes last because with port 0 the system picks the number during bind; it is then
  // written back through `port`.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Built before the close, which may overwrite errno.
    vopa::exception e = vopa::exception::system_error("relay_standin", "bind");
    ::close(fd);
    throw e;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// The connection's far end (`peer`) or its own (the address the client
// connected to), with the port or without.
std::string address_of(int fd, bool peer, bool with_port) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  const int found = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                         : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  // An empty string stands for an unknown address, as when the client has already gone and
  // getpeername fails.
  if (found != 0 || address.sin_family != AF_INET) return "";
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  if (!with_port) return text;
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

relay_event event(std::string name, int connection,
                  std::vector<std::pair<std::string, std::string>> fields = {}) {
  return relay_event{std::move(name), connection, std::move(fields)};
}

}  // namespace

// Members are initialised in declaration order, and the call to tunnel_handlers for m_getpost
// reads m_mux and m_handlers, so both must stay declared before it. The lambdas given to
// rq_streams only store `this`; they run once streams exist.
relay_standin::relay_standin(relay_standin_options options)
    : m_handlers(std::move(options.handlers)),
      m_events(std::move(options.events)),
      m_keep_requests(options.keep_requests),
      m_max_connections(options.max_connections),
      m_max_head_bytes(options.max_head_bytes),
      m_head_deadline(options.head_deadline),
      m_mux(std::move(options.mux)),
      m_rq(std::make_unique<rq_streams>(
          options.rq, [this](int number) { return make_rq_inner(number); },
          [this](const relay_event& e) { emit(e); })),
      m_getpost(tunnel_handlers(0, options.host)),
      m_port(options.port),
      m_answer(std::move(options.answer)) {
  // Without credentials m_tls stays null, which also turns off the recognition of mux and RQ
  // streams in serve_layers. All this is settled before the acceptor starts, so connection threads
  // read both members without a lock.
  if (options.credentials) {
    m_tls = std::make_unique<tls_server>(*options.credentials);
    if (m_mux && m_mux->grid.key_cs.empty() && !m_mux->no_key_cs)
      m_mux->grid.key_cs = options.credentials->ca_certificate;
  }
  // The destructor does not run for an object whose constructor throws, so the catch block has to
  // close the plain descriptors itself.
  try {
    m_stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (m_stop_fd < 0) throw vopa::exception::system_error("relay_standin", "eventfd");
    m_reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (m_reserve_fd < 0) throw vopa::exception::system_error("relay_standin", "open");
    m_listen_fds.push_back(listen_on_loopback(options.host, &m_port));
    m_listeners.push_back({options.host, m_port});
    for (listen_address more : options.more_listeners) {
      // m_port is already the bound port here: if the first listener asked for 0 and got 40001,
      // this one asks for 40001 on its own address.
      if (more.port == 0) more.port = m_port;
      m_listen_fds.push_back(listen_on_loopback(more.host, &more.port));
      m_listeners.push_back(more);
    }
    // Started last, since the loop reads m_listen_fds without a lock and a later exception would
    // destroy a thread that is still joinable, which terminates the process.
    m_acceptor = std::thread([this] { accept_loop(); });
  } catch (...) {
    for (const int fd : m_listen_fds) ::close(fd);
    if (m_stop_fd >= 0) ::close(m_stop_fd);
    if (m_reserve_fd >= 0) ::close(m_reserve_fd);
    throw;
  }
}

relay_standin::~relay_standin() {
  // The stop descriptor stays readable, so every wait of every thread ends.
  m_stopping = true;
  // An eventfd takes exactly eight bytes per write, hence the 64-bit type.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(m_stop_fd, &one, sizeof one);
  // The acceptor goes first: it alone adds workers, so after this join the list can be walked
  // without a lock.
  m_acceptor.join();
  for (worker& each : m_workers) each.thread.join();
  // Streams whose connections are all gone end here, while what their inner
  // handlers use is still there.
  m_rq->stop();
  // Closed only after the joins; otherwise a descriptor number could be reused while a thread
  // still polls it.
  for (const int fd : m_listen_fds) ::close(fd);
  ::close(m_stop_fd);
  if (m_reserve_fd >= 0) ::close(m_reserve_fd);
}

// serve_http copies the answer under the same mutex, so a request being answered keeps the one it
// started with.
void relay_standin::set_answer(http_answer answer) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_answer = std::move(answer);
}

http_answer relay_standin::answer() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_answer;
}

// Returns a copy, so the caller can read it while connection threads go on appending.
std::vector<http_request_head> relay_standin::requests() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_requests;
}

// A control found in the map still has its connection attached: serve attaches before inserting
// and erases before detaching, both map changes under this mutex. Holding the lock across the call
// keeps that true until drop returns.
bool relay_standin::drop(int connection) {
  std::lock_guard<std::mutex> hold(m_live_mutex);
  const auto found = m_live.find(connection);
  if (found == m_live.end()) return false;
  found->second->drop();
  return true;
}

// The caller's pointer may outlive the connection; serve detaches the control before it destroys
// the connection object.
std::shared_ptr<connection_control> relay_standin::control(int connection) const {
  std::lock_guard<std::mutex> hold(m_live_mutex);
  const auto found = m_live.find(connection);
  return found == m_live.end() ? nullptr : found->second;
}

// The mutex is not recursive, so a listener must not do anything that emits again on its own
// thread.
void relay_standin::emit(relay_event event) {
  if (!m_events) return;
  std::lock_guard<std::mutex> hold(m_event_mutex);
  m_events(event);
}

void relay_standin::accept_loop() {
  refused_connections refused;
  std::size_t turn = 0;  // the listener to look at first, so none starves
  for (;;) {
    // Layout of the poll set: the stop descriptor at 0, the listeners from 1, then the refused
    // connections. With two listeners first_refused is 3.
    std::vector<pollfd> entries = {{m_stop_fd, POLLIN, 0}};
    for (const int fd : m_listen_fds) entries.push_back({fd, POLLIN, 0});
    const std::size_t first_refused = entries.size();
    refused.add_to(entries);
    if (::poll(entries.data(), entries.size(), refused.poll_timeout()) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listeners, so nothing more is accepted once the relay is stopping.
    if (entries[0].revents != 0) return;
    refused.handle(entries.data() + first_refused, entries.size() - first_refused);
    int fd = -1;
    for (std::size_t i = 0; i < m_listen_fds.size() && fd < 0; ++i) {
      // With two listeners and turn 1 the order is entry 2, then entry 1; on the next pass it is
      // 1, then 2. The loop stops at the first successful accept, so a pass admits one connection
      // at most.
      const std::size_t at = 1 + (turn + i) % m_listen_fds.size();
      if (entries[at].revents == 0) continue;
      fd = ::accept4(entries[at].fd, nullptr, nullptr, SOCK_CLOEXEC);
      // After this fd is still negative, so the remaining listeners get their look in the same
      // pass. Other accept errors, such as a client that has already left, are simply passed over.
      if (fd < 0 && (errno == EMFILE || errno == ENFILE)) refuse_through_reserve(entries[at].fd);
    }
    ++turn;
    if (fd < 0) continue;
    // Numbered before the limit is checked, so refused connections use up numbers as well.
    const int number = ++m_accepted;
    // Threads of finished connections are joined here, so a long run with
    // many request rotations does not pile them up.
    std::erase_if(m_workers, [](worker& each) {
      // The flag is set before the "closed" event goes out, so the join below may still wait for
      // that listener call to return.
      if (!*each.done) return false;
      each.thread.join();
      return true;
    });
    const std::string peer = address_of(fd, true, true);
    // Counts the threads not yet joined, without the new connection: with a limit of 2, the third
    // one is refused while two are unfinished.
    if (static_cast<int>(m_workers.size()) >= m_max_connections) {
      refused.refuse(fd);
      emit(event("refused", number, {{"peer", peer}, {"reason", "too many connections"}}));
      continue;
    }
    emit(event("accepted", number, {{"peer", peer}, {"local", address_of(fd, false, true)}}));
    // Shared with the thread, because the vector may move or erase its workers while the thread is
    // running.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      // The empty entry goes in first, so a failed push_back cannot leave a running thread that
      // nobody joins. m_open is raised before the start, so the thread's decrement always follows
      // it.
      m_workers.push_back({std::thread(), done});
      ++m_open;
      m_workers.back().thread = std::thread([this, fd, number, done] {
        relay_event closed = serve(fd, number);
        // Counted out before the event, so whoever sees the event finds the
        // connection's place free.
        --m_open;
        *done = true;
        emit(std::move(closed));
      });
    } catch (const std::exception&) {
      // No thread for it: the client sees the connection close.
      if (!m_workers.empty() && !m_workers.back().thread.joinable()) {
        // An unjoinable last entry means the thread itself failed to start, so the entry and the
        // count are undone. If push_back failed, the last entry is an earlier, running worker and
        // must stay.
        m_workers.pop_back();
        --m_open;
      }
      ::close(fd);
      emit(event("closed", number, {{"reason", "no thread"}}));
    }
  }
}

void relay_standin::refuse_through_reserve(int listen_fd) {
  // Out of descriptors: the connection would stay in the backlog, and the
  // listener readable, for ever. The reserve lets it in to hear its answer.
  if (m_reserve_fd < 0) return;
  ::close(m_reserve_fd);
  // Another thread may take the freed descriptor first; accept then fails and the client waits in
  // the backlog for a later pass.
  const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    const int number = ++m_accepted;
    const std::string peer = address_of(fd, true, true);
    // Not refuse(), whose connections stay in the acceptor's poll set: this one has to give up its
    // descriptor before the reserve is opened again.
    refused_connections::refuse_now(fd);
    emit(event("refused", number, {{"peer", peer}, {"reason", "no file descriptors"}}));
  }
  m_reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Runs on the connection's own thread. Failures below end up here as exceptions and count as an
// ordinary end; the reason is worked out afterwards from the state and the connection's flags.
relay_event relay_standin::serve(int fd, int number) {
  connection_state state{number, "", false, "", address_of(fd, false, false)};
  std::optional<connection_io> io;
  const auto control = std::make_shared<connection_control>(number);
  try {
    io.emplace(fd, m_stop_fd);
    // Attached before it is published in m_live, so that drop() never finds a control without a
    // connection.
    control->attach(&*io);
    {
      std::lock_guard<std::mutex> hold(m_live_mutex);
      m_live[number] = control;
    }
    io->set_deadline(connection_io::clock::now() + m_head_deadline);
    serve_layers(*io, state);
  } catch (const std::exception&) {
    // The client went away or the relay stops: the connection just ends.
  }
  // io is empty when its construction threw, and then nothing was entered in the map.
  if (io) {
    std::lock_guard<std::mutex> hold(m_live_mutex);
    m_live.erase(number);
  }
  control->attach(nullptr);
  // The later causes override what the serving code noted: a connection marked "head too large"
  // that was also dropped is reported as "dropped", and during shutdown as "stopped".
  std::string reason = state.end_reason;
  if (m_stopping)
    reason = "stopped";
  else if (io && io->dropped())
    reason = "dropped";
  else if (io && io->deadline_passed())
    reason = "head deadline";
  // Only now, after its flags have been read; the connection object is gone before the listener
  // hears "closed".
  io.reset();
  return reason.empty() ? event("closed", number) : event("closed", number, {{"reason", reason}});
}

void relay_standin::serve_layers(connection_io& io, connection_state& state) {
  std::string buffer;
  for (;;) {
    bool ended = false;
    stream_kind kind;
    while ((kind = classify_stream(buffer, ended, m_mux && m_tls)) == stream_kind::undecided)
      ended = io.read_some(buffer) == connection_io::wait_result::closed;
    // A client that leaves without sending a byte gets no "endpoint" event.
    if (buffer.empty() || io.dropped() || io.deadline_passed()) return;
    switch (kind) {
      case stream_kind::tls:
        // Layers 1 to 3 are started; a TLS record inside the third ends the connection.
        if (!m_tls || io.tls_layers() >= max_tls_layers) {
          state.end_reason = m_tls ? "too many TLS layers" : "no TLS credentials";
          return;
        }
        // The bytes already read belong to the handshake, so they move into the TLS layer. The
        // buffer must be left empty for the next round to classify plaintext only.
        io.start_tls(*m_tls, std::exchange(buffer, {}));
        state.layers += "tls+";
        continue;
      case stream_kind::http:
        // Takes the buffer by reference because further requests are read into it; the other paths
        // take the bytes over for good.
        serve_http(io, buffer, state);
        return;
      case stream_kind::mux:
        serve_mux(io, std::move(buffer), state);
        return;
      case stream_kind::rq:
        serve_rq(io, std::move(buffer), state);
        return;
      case stream_kind::raw:
      // The loop above leaves only with a decided kind, so this label merely completes the switch.
      case stream_kind::undecided:
        tell_endpoint(state, "raw");
        serve_raw(io, std::move(buffer), m_handlers);
        return;
    }
  }
}

std::shared_ptr<stream_handler> relay_standin::make_mux_session(
    int number, std::shared_ptr<connection_control> control) {
  const mux_event_sink events = [this, number](const std::string& name,
                                               std::vector<std::pair<std::string, std::string>> fields) {
    emit(event(name, number, std::move(fields)));
  };
  // With answer_streams at 2, the first two sessions get the configured answer and the third and
  // later ones are accepted. At 0 the configured answer holds for all, and the counter is not
  // touched.
  mux_answer_kind answer = m_mux->answer;
  if (m_mux->answer_streams > 0 && ++m_mux_streams > m_mux->answer_streams)
    answer = mux_answer_kind::accept;
  return std::make_shared<mux_session>(*m_mux, *m_tls, number, std::move(control), events, answer);
}

stream_handler_factory relay_standin::tunnel_handlers(int number, const std::string& local) {
  if (!m_mux) return m_handlers;
  // `local` is captured by value because the factory outlives this call; the GET/POST endpoint
  // keeps its own from construction on.
  return [this, number, local]() -> std::shared_ptr<stream_handler> {
    // The TLS server is made after the GET/POST endpoint, so it is looked
    // at only when a stream begins.
    if (!m_tls) return m_handlers ? m_handlers() : std::make_shared<echo_handler>();
    // control() is looked up when a session is made, not when the factory is. For number 0 it
    // finds nothing, as connections count from 1, so GET/POST sessions get a null control.
    return std::make_shared<mux_sniffer>(
        [this, number] { return make_mux_session(number, control(number)); }, m_handlers,
        [this, number, local] { return m_rq->connection_handler(number, local); });
  };
}

std::shared_ptr<stream_handler> relay_standin::make_rq_inner(int number) {
  // The stream outlives the connection that began it, so its session has no
  // connection to drop or hold.
  return std::make_shared<mux_sniffer>([this, number] { return make_mux_session(number, nullptr); },
                                       m_handlers);
}

void relay_standin::serve_rq(connection_io& io, std::string buffer, connection_state& state) {
  tell_endpoint(state, "rq");
  serve_raw(io, std::move(buffer),
            [&] { return m_rq->connection_handler(state.number, state.local); });
}

void relay_standin::serve_mux(connection_io& io, std::string buffer, connection_state& state) {
  tell_endpoint(state, "mux");
  serve_raw(io, std::move(buffer),
            [&] { return make_mux_session(state.number, control(state.number)); });
}

void relay_standin::tell_endpoint(connection_state& state, const std::string& endpoint) {
  // serve_http comes here for each GET/POST request on a kept-open connection, but only the first
  // one is reported, for example as "tls+getpost".
  if (state.endpoint_told) return;
  state.endpoint_told = true;
  emit(event("endpoint", state.number, {{"layers", state.layers + endpoint}}));
}

void relay_standin::serve_http(connection_io& io, std::string& buffer, connection_state& state) {
  for (;;) {
    std::optional<http_request_head> head;
    try {
      while (!(head = http_request_head::take(buffer, m_max_head_bytes)))
        if (io.read_some(buffer) == connection_io::wait_result::closed) return;
    } catch (const vopa::exception&) {
      // The same exception type covers malformed and oversized heads, so the buffer is measured
      // again to choose between 400 and 431.
      const bool too_large = http_request_head::over_limit(buffer, m_max_head_bytes);
      if (too_large) state.end_reason = "head too large";
      send_refusal(io, too_large ? 431 : 400, answer());
      return;
    }
    // The head is complete, so its deadline must not cut off a long request body or tunnel.
    io.set_deadline(std::nullopt);
    const std::string path = head->path();
    // Only the method and the path: field values may carry credentials.
    emit(event("request", state.number, {{"method", head->method}, {"path", path}}));
    http_answer current;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      if (m_keep_requests) m_requests.push_back(*head);
      current = m_answer;
    }
    // A nonzero status overrides every path, tunnels included; the request has already been logged
    // and reported by then.
    if (current.status != 0) {
      send_refusal(io, current.status, current);
      return;
    }
    if (path == "/webaccess/wstun") {
      // The tunnelled stream has a head of its own to come.
      io.set_deadline(connection_io::clock::now() + m_head_deadline);
      tell_endpoint(state, "websocket");
      serve_websocket(io, *head, buffer, current, tunnel_handlers(state.number, state.local));
      return;
    }
    // A prefix test: "/webaccess" without the final slash gets 404.
    if (path.rfind("/webaccess/", 0) != 0) {
      send_refusal(io, 404, current);
      return;
    }
    tell_endpoint(state, "getpost");
    // False ends the connection; otherwise the loop waits for the next head under a fresh
    // deadline, beginning with whatever is left in the buffer.
    if (!m_getpost.serve(io, *head, buffer, current)) return;
    io.set_deadline(connection_io::clock::now() + m_head_deadline);
  }
}

}  // namespace standin
