#include "net/tcp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

#include "log/errlog.h"
#include "runtime/executor.h"
#include "base/fmt.h"
#include "runtime/live_counters.h"
#include "runtime/notify_sink.h"
#include "net/address_text.h"
#include "net/name_resolver.h"
#include "net/socket_event_listener.h"
#include "net/tcp_socket_interface.h"
#include "net/tcpip_context.h"

namespace tcpip_common {
namespace {

using vopa::exception;
using vopa::netbuf;
using vopa::netmt_packet_handled;
using vopa::refc_obj;

constexpr const char* log_area = "NetMT UNIX";

// --- address texts ----------------------------------------------------------

std::string address_text(const sockaddr_storage& store, const char* operation) {
  char text[INET6_ADDRSTRLEN] = "";
  const void* raw;
  if (store.ss_family == AF_INET)
    raw = &reinterpret_cast<const sockaddr_in&>(store).sin_addr;
  else if (store.ss_family == AF_INET6)
    raw = &reinterpret_cast<const sockaddr_in6&>(store).sin6_addr;
  else
    throw exception::function(operation);
  if (!::inet_ntop(store.ss_family, raw, text, sizeof text))
    throw exception::system_error(operation, "inet_ntop");
  return text;
}

int port_of(const sockaddr_storage& store) {
  if (store.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(store).sin_port);
  if (store.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(store).sin6_port);
  throw exception::function("get_port");
}

void address_results(const sockaddr_storage& store, std::string* address, int* port,
                     std::string* address_port) {
  if (address) *address = address_text(store, "get_address");
  if (port) *port = port_of(store);
  if (address_port) {
    const std::string text = address_text(store, "get_addressport");
    const std::string port_text = std::to_string(port_of(store));
    *address_port =
        store.ss_family == AF_INET6 ? "[" + text + "]:" + port_text : text + ":" + port_text;
  }
}

// An IPv4 address mapped into IPv6 (::ffff:a.b.c.d) becomes a plain IPv4
// address with the same port.
void unmap_ipv4(sockaddr_storage& store) {
  if (store.ss_family != AF_INET6) return;
  const sockaddr_in6 mapped = reinterpret_cast<const sockaddr_in6&>(store);
  if (!IN6_IS_ADDR_V4MAPPED(&mapped.sin6_addr)) return;
  sockaddr_in plain{};
  plain.sin_family = AF_INET;
  plain.sin_port = mapped.sin6_port;
  std::memcpy(&plain.sin_addr, &mapped.sin6_addr.s6_addr[12], 4);
  std::memset(&store, 0, sizeof store);
  std::memcpy(&store, &plain, sizeof plain);
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The most that one sendmsg gathers from the send queue: enough to fill a
// socket's send buffer in a few calls, little enough that a full buffer
// does not make each call gather the whole queue.
constexpr long long most_per_sendmsg = 1 << 20;

// --- the socket -------------------------------------------------------------

enum class job_kind { disconnect, send, setting, resume_reading };

class socket_impl;

// The object behind the handled token of one delivery: its release gives the
// delivered bytes back to the socket's budget of unhandled bytes.
class packet_handled final : public vopa::refc_obj_class {
 public:
  packet_handled(refc_obj<socket_impl> socket, int size, int limit)
      : m_socket(std::move(socket)), m_size(size), m_limit(limit) {}
  ~packet_handled() override;

 private:
  refc_obj<socket_impl> m_socket;
  int m_size;
  int m_limit;  // max_unhandled when the token was made
};

struct socket_job {
  refc_obj<socket_impl> socket;
  job_kind kind;
  netbuf data;
  netmt_packet_handled token;
  setting_type type = setting_type::send_buffer;
  int value = 0;

  void run();
};

// The connecting code's hand-over. A job that the listener drops unrun still
// reports an outcome, so the connect sink always hears exactly one.
struct start_job {
  refc_obj<socket_impl> socket;
  std::string name;
  refc_obj<vopa::i_netmt_connect_sink> sink;
  bool ran = false;

  void run();
  ~start_job();
};

class socket_impl final : public tcp_socket, public vopa::i_socket_event_listener::i_sink {
 public:
  socket_impl(int descriptor, vopa::listener_slot& slot) : m_descriptor(descriptor), m_slot(slot) {}

  // Only a socket that never registered (never started, or its init failed)
  // still holds its descriptor here; the listener keeps a registered one
  // alive until it is closed.
  ~socket_impl() override {
    if (!m_closed) ::close(m_descriptor);
  }

  // --- i_netmt_transport, any thread ---

  vopa::executor executor() override {
    return vopa::executor_f<vopa::i_socket_event_listener>::of(m_slot.listener.get());
  }

  void ioctl(const std::string& request, std::string& reply) override {
    if (!vopa::i_tcp_socket_interface_handle::implement_ioctl(this, request, reply))
      throw exception::function("ioctl");
  }

  void send(netbuf& data, netmt_packet_handled& token) override {
    auto job = make_job(job_kind::send);
    job->data.swap(data);
    job->token = std::move(token);
    post(std::move(job));
  }

  void disconnect() override { post(make_job(job_kind::disconnect)); }

  void set_setting(setting_type type, int value) override {
    auto job = make_job(job_kind::setting);
    job->type = type;
    job->value = value;
    post(std::move(job));
  }

  void start(const std::string& name, refc_obj<vopa::i_netmt_connect_sink> sink) override {
    auto job = std::make_unique<start_job>();
    job->socket = self();
    job->name = name;
    job->sink = std::move(sink);
    executor().execute(vopa::runnable_f(std::move(job)));
  }

  // The stores do not change after init, which runs before any caller can
  // have the transport.
  void get_local_address(std::string* address, int* port, std::string* address_port) override {
    address_results(m_local, address, port, address_port);
  }
  void get_remote_address(std::string* address, int* port, std::string* address_port) override {
    address_results(m_remote, address, port, address_port);
  }

  // Any thread: the release of a handled token.
  void handled(int size, int limit) {
    const int unhandled = m_unhandled.fetch_sub(size) - size;
    // Pairs with the re-check in update_pausing: either this sees the flag
    // set, or the listener sees the lower count and resumes by itself.
    if (!m_reading_paused.load()) return;
    if (unhandled == 0 || (unhandled < limit && unhandled + size >= limit))
      post(make_job(job_kind::resume_reading));
  }

  // --- listener thread ---

  void run_start(const std::string& name, const refc_obj<vopa::i_netmt_connect_sink>& sink) {
    try {
      init(name);
    } catch (const exception& e) {
      fail_start(sink, e);
      return;
    } catch (...) {
      fail_start(sink, exception::function("run"));
      return;
    }
    vopa::notify_sink(log_area,
                      [&] { sink.safe_call()->connected(refc_obj<vopa::i_netmt_transport>(this), m_sink); });
  }

  void run_job(socket_job& job) {
    if (m_closed) return;  // the job's buffer and token go with the job
    try {
      switch (job.kind) {
        case job_kind::disconnect:
          close(exception("disconnect"));
          break;
        case job_kind::send:
          m_queue.push_back(queued{std::move(job.data), std::move(job.token)});
          if (m_queue.size() == 1) flush();
          break;
        case job_kind::setting:
          apply_setting_cb(job.type, job.value);
          break;
        case job_kind::resume_reading:
          update_pausing(get_setting(setting_type::max_unhandled));
          socket_event();
          break;
      }
    } catch (const exception& e) {
      close(e);
    } catch (...) {
      close(exception::function("run"));
    }
  }

  void socket_event() override {
    if (m_closed) return;
    try {
      netbuf bytes;
      const bool got = m_reading_paused.load() ? (check_paused_connection(), false) : read(bytes);
      flush();
      if (got && m_sink) deliver(bytes);
    } catch (const exception& e) {
      close(e);
    } catch (...) {
      close(exception::function("socket_event"));
    }
  }

 protected:
  void apply(setting_type type, int value) override {
    if (m_closed) return;
    switch (type) {
      case setting_type::send_buffer:
        set_buffer(m_descriptor, true, value);
        break;
      case setting_type::receive_buffer:
        set_buffer(m_descriptor, false, value);
        break;
      case setting_type::no_delay:
        set_flag(IPPROTO_TCP, TCP_NODELAY, value, "set_tcp_no_delay", "setsockopt_TCP_NODELAY");
        break;
      case setting_type::keep_alive:
        set_flag(SOL_SOCKET, SO_KEEPALIVE, value, "set_tcp_keep_alive", "setsockopt_SO_KEEPALIVE");
        break;
      case setting_type::max_unhandled:
        // A new limit may end a pause at once; poll reports what is waiting.
        update_pausing(value);
        break;
      case setting_type::max_send:
        break;  // read by every flush
    }
  }

 private:
  struct queued {
    netbuf data;
    netmt_packet_handled token;
  };

  refc_obj<socket_impl> self() { return refc_obj<socket_impl>(this); }

  std::unique_ptr<socket_job> make_job(job_kind kind) {
    auto job = std::make_unique<socket_job>();
    job->socket = self();
    job->kind = kind;
    return job;
  }

  // A job the listener cannot take is deleted unrun, releasing its buffer
  // and token.
  void post(std::unique_ptr<socket_job> job) {
    executor().execute(vopa::runnable_f(std::move(job)));
  }

  void fail_start(const refc_obj<vopa::i_netmt_connect_sink>& sink, const exception& reason) {
    vopa::notify_sink(log_area, [&] { sink.safe_call()->failed(reason); });
  }

  void init(const std::string& name) {
    socklen_t length = sizeof m_local;
    if (::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&m_local), &length) != 0)
      throw exception::system_error("init", "getsockname");
    length = sizeof m_remote;
    if (::getpeername(m_descriptor, reinterpret_cast<sockaddr*>(&m_remote), &length) != 0)
      throw exception::system_error("init", "getpeername");
    if (vopa::g_netmt_tcpip_resolver_log)
      vopa::errlog(log_area)
          .log(0, vopa::format("(ok) %1% local=%2% remote=%3%", name,
                               vopa::sockaddr_text(reinterpret_cast<const sockaddr*>(&m_local)),
                               vopa::sockaddr_text(reinterpret_cast<const sockaddr*>(&m_remote))));
    unmap_ipv4(m_local);
    unmap_ipv4(m_remote);

    m_slot.settings.add(this);
    try {
      m_registration = m_slot.listener->listen(
          refc_obj<vopa::i_socket_event_listener::i_sink>(this), m_descriptor, event_code());
    } catch (...) {
      m_slot.settings.remove(this);
      throw;
    }
  }

  int event_code() const {
    if (m_reading_paused.load())
      return m_want_write ? vopa::socket_events::write : vopa::socket_events::errors_only;
    return m_want_write ? vopa::socket_events::read_write : vopa::socket_events::read;
  }

  void update_registration() {
    if (m_registration) m_registration->set_events(event_code());
  }

  // One recv of what the kernel holds (at least 1 byte). False when nothing
  // was there.
  bool read(netbuf& bytes) {
    int ready = 0;
    if (::ioctl(m_descriptor, FIONREAD, &ready) != 0 || ready < 0) ready = 0;
    char* room = nullptr;
    int length = 0;
    bytes.wish_allocate_back(std::max(ready, 1), room, length);
    ssize_t got;
    do {
      got = ::recv(m_descriptor, room, static_cast<std::size_t>(length), 0);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
      bytes.erase_back(length - static_cast<int>(got));
      return true;
    }
    if (got == 0) throw exception("remote closed");
    if (!would_block(errno)) throw exception::system_error("socket_event", "recv");
    bytes.erase_back(length);
    return false;
  }

  // While reading is paused the listener reports only errors, hang-ups and
  // (with data queued) writability. A connection that has failed or hung up
  // is closed now: it would otherwise be reported again by every poll.
  void check_paused_connection() {
    pollfd entry{m_descriptor, 0, 0};
    if (::poll(&entry, 1, 0) <= 0 || !(entry.revents & (POLLERR | POLLHUP | POLLNVAL))) return;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
      errno = error;
      throw exception::system_error("socket_event", "recv");
    }
    throw exception("remote closed");
  }

  void deliver(netbuf& bytes) {
    const int limit = get_setting(setting_type::max_unhandled);
    netmt_packet_handled token;
    if (limit > 0) {
      const int size = bytes.size();
      token = vopa::make_packet_handled(new packet_handled(self(), size, limit));
      m_unhandled.fetch_add(size);
      update_pausing(limit);
    }
    const refc_obj<vopa::i_netmt_sink> sink = m_sink;
    vopa::notify_sink(log_area, [&] { sink->received(bytes, token); });
  }

  // Pauses above the limit, resumes below it (or without a limit). The flag
  // is set before the count is read again, so a release on another thread
  // either sees the flag and posts a resume, or is seen here.
  void update_pausing(int limit) {
    bool paused = m_reading_paused.load();
    if (paused) {
      if (limit > 0 && m_unhandled.load() >= limit) return;
      m_reading_paused.store(false);
    } else {
      if (limit <= 0 || m_unhandled.load() <= limit) return;
      m_reading_paused.store(true);
      if (m_unhandled.load() < limit) {
        m_reading_paused.store(false);
        return;
      }
    }
    update_registration();
  }

  // Writes the queue in order until it is empty or the kernel's buffer is
  // full; each sendmsg gathers the leading buffers of the queue.
  void flush() {
    const bool had_data = !m_queue.empty();
    while (!m_queue.empty()) {
      ssize_t sent = 0;
      if (!m_queue.front().data.empty()) {
        sent = send_some();
        if (sent < 0) {
          if (!would_block(errno)) throw exception::system_error("flush_send_", "send");
          m_want_write = true;
          update_registration();
          return;
        }
      }
      written(sent);
    }
    m_want_write = false;
    update_registration();
    if (had_data && m_sink) {
      const refc_obj<vopa::i_netmt_sink> sink = m_sink;
      vopa::notify_sink(log_area, [&] { sink->queue_empty(); });
    }
  }

  // Takes `sent` written bytes off the front of the queue. A buffer written
  // out in full leaves with its token, which tells the sender so; so does an
  // empty one once everything before it is written.
  void written(ssize_t sent) {
    while (!m_queue.empty()) {
      queued& front = m_queue.front();
      const int size = front.data.size();
      if (sent < size) {
        front.data.erase_front(static_cast<int>(sent));
        return;
      }
      sent -= size;
      netmt_packet_handled done = std::move(front.token);
      m_queue.pop_front();
    }
  }

  // One sendmsg of the leading chunks of the queue's buffers, gathered
  // without copying: at most most_per_sendmsg bytes (and max_send), as many
  // pieces as the slot's gather array holds.
  ssize_t send_some() {
    long long limit = most_per_sendmsg;
    const int max_send = get_setting(setting_type::max_send);
    if (max_send > 0 && max_send < limit) limit = max_send;

    std::vector<iovec>& slots = m_slot.iovecs;
    std::size_t used = 0;
    long long total = 0;
    for (const queued& entry : m_queue) {
      for (netbuf::iterator it(entry.data); it.valid() && total < limit && used < slots.size();
           it.next()) {
        const char* piece;
        int length;
        it.get(piece, length);
        if (length <= 0) continue;
        length = static_cast<int>(std::min<long long>(length, limit - total));
        slots[used].iov_base = const_cast<char*>(piece);
        slots[used].iov_len = static_cast<std::size_t>(length);
        ++used;
        total += length;
      }
      if (total >= limit || used == slots.size()) break;
    }
    msghdr message{};
    message.msg_iov = slots.data();
    message.msg_iovlen = used;
    ssize_t sent;
    do {
      sent = ::sendmsg(m_descriptor, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void set_flag(int level, int option, int value, const char* operation, const char* call) {
    const int on = value != 0 ? 1 : 0;
    if (::setsockopt(m_descriptor, level, option, &on, sizeof on) != 0)
      throw exception::system_error(operation, call);
  }

  void close(const exception& reason) {
    if (m_closed) return;
    refc_obj<socket_impl> keep = self();  // the registration holds the last reference
    m_closed = true;
    refc_obj<vopa::i_socket_event_listener::i_registration> registration =
        std::move(m_registration);
    refc_obj<vopa::i_netmt_sink> sink = std::move(m_sink);
    if (registration) m_slot.settings.remove(this);
    registration.reset();
    ::close(m_descriptor);
    std::deque<queued> dropped;
    dropped.swap(m_queue);
    dropped.clear();
    if (sink) vopa::notify_sink(log_area, [&] { sink->error(reason); });
  }

  bool m_closed = false;
  int m_descriptor;
  std::atomic<bool> m_reading_paused{false};
  std::atomic<int> m_unhandled{0};
  bool m_want_write = false;
  vopa::listener_slot& m_slot;
  refc_obj<vopa::i_socket_event_listener::i_registration> m_registration;
  refc_obj<vopa::i_netmt_sink> m_sink;
  std::deque<queued> m_queue;
  sockaddr_storage m_local{};
  sockaddr_storage m_remote{};
  vopa::object_counter<&vopa::g_netmt_transport_counter> m_live;
};

packet_handled::~packet_handled() {
  try {
    m_socket->handled(m_size, m_limit);
  } catch (...) {
  }
}

void socket_job::run() { socket->run_job(*this); }

void start_job::run() {
  ran = true;
  socket->run_start(name, sink);
}

start_job::~start_job() {
  if (ran) return;
  vopa::notify_sink(log_area, [&] { sink.safe_call()->failed(exception::function("start")); });
}

}  // namespace

refc_obj<tcp_socket> tcp_socket::create(int descriptor) {
  vopa::listener_slot* slot;
  try {
    slot = &vopa::tcpip_context::instance().slot_of(descriptor);
  } catch (...) {
    ::close(descriptor);
    throw;
  }
  socket_impl* socket;
  try {
    socket = new socket_impl(descriptor, *slot);
  } catch (...) {
    ::close(descriptor);
    throw;
  }
  return refc_obj<tcp_socket>(socket);
}

}  // namespace tcpip_common
