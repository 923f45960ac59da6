#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "runtime/refc_obj.h"
#include "net/name_resolver.h"
#include "net/netmt_transport.h"
#include "net/tcpip_context.h"
#include "net_test_support.h"
#include "support/wait_until.h"

// Helpers of the tests of the connecting code and its adapters: a fixture
// that starts the socket layer and checks for leaked descriptors, loopback
// listeners, a connect sink that records outcomes, a sink that records what
// a connection delivers and a resolver that answers from a table.
namespace socket_test {

// Waits up to the deadline for done() to hold; true when it did.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  return qor_test::wait_until(done, deadline);
}

using net_test::open_descriptor_count;

// The descriptor of this process's socket whose local port is port, or -1.
inline int find_socket_by_local_port(int port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    int found = -1;
    if (address.ss_family == AF_INET)
      found = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
      found = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    if (found == port) return fd;
  }
  return -1;
}

// A test of the live socket layer: starts it, and checks that every
// descriptor a case opened is closed again once its connections are gone.
class socket_layer_test : public testing::Test {
 protected:
  void SetUp() override {
    vopa::netmt_tcpip_init();
    m_descriptors = open_descriptor_count();
  }
  void TearDown() override {
    // Sockets close on their listener threads, after the case has let go.
    EXPECT_TRUE(wait_until([this] { return open_descriptor_count() <= m_descriptors; }))
        << open_descriptor_count() - m_descriptors << " descriptor(s) leaked";
  }

 private:
  int m_descriptors = 0;
};

// A loopback TCP socket bound to port 0: listening (accepting or not) or
// only bound, so that connects to it are refused.
class loopback_socket {
 public:
  enum mode { listening, bound_only };

  loopback_socket(int family, mode m, int backlog = 16) {
    m_fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof(*v6);
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof(*v4);
    }
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (m == listening && listen(m_fd, backlog) != 0) ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(std::exchange(m_fd, -1));
      return;
    }
    m_address = address;
    m_length = length;
  }
  ~loopback_socket() {
    for (int fd : m_others) close(fd);
    if (m_fd >= 0) close(m_fd);
  }
  loopback_socket(const loopback_socket&) = delete;
  loopback_socket& operator=(const loopback_socket&) = delete;

  bool ok() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  int port() const {
    return ntohs(m_address.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6*>(&m_address)->sin6_port
                     : reinterpret_cast<const sockaddr_in*>(&m_address)->sin_port);
  }
  const sockaddr_storage& address() const { return m_address; }

  // Accepts one connection within the deadline; -1 when none came. The
  // connection is closed with this object.
  int accept_one(int timeout_ms = 10000) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return -1;
    const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) m_others.push_back(fd);
    return fd;
  }

  // Makes a listener with backlog 0 refuse to complete further connects:
  // one connection that nobody accepts fills its queue, so later SYNs are
  // dropped and connects to it stay pending.
  bool fill_backlog() {
    const int filler = socket(m_address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler < 0) return false;
    m_others.push_back(filler);
    if (connect(filler, reinterpret_cast<const sockaddr*>(&m_address), m_length) != 0) return false;
    pollfd p{m_fd, POLLIN, 0};  // queued on the listener's side
    return poll(&p, 1, 10000) == 1;
  }

 private:
  int m_fd = -1;
  sockaddr_storage m_address{};
  socklen_t m_length = 0;
  std::vector<int> m_others;
};

// Records the outcomes of one connecting operation.
class recording_connect_sink : public vopa::i_netmt_connect_sink {
 public:
  void connected(vopa::refc_obj<vopa::i_netmt_transport> transport,
                 vopa::refc_obj<vopa::i_netmt_sink>& sink) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_connected;
    m_transport = std::move(transport);
    if (m_events) sink = m_events;
    m_changed.notify_all();
  }
  void failed(const vopa::exception& reason) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_failed;
    m_reason = reason.description();
    m_changed.notify_all();
  }

  // The sink that connected() hands to the transport.
  void set_events(vopa::refc_obj<vopa::i_netmt_sink> events) { m_events = std::move(events); }

  // Waits for the first outcome; false when none came in time.
  bool wait(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, deadline, [this] { return m_connected + m_failed > 0; });
  }

  int connected_count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_connected;
  }
  int failed_count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_failed;
  }
  std::string reason() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_reason;
  }
  vopa::refc_obj<vopa::i_netmt_transport> transport() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_transport;
  }
  // Disconnects the delivered transport, if any, and lets go of it.
  void disconnect() {
    vopa::refc_obj<vopa::i_netmt_transport> t;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      t.swap(m_transport);
    }
    if (t) t->disconnect();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_connected = 0;
  int m_failed = 0;
  std::string m_reason;
  vopa::refc_obj<vopa::i_netmt_transport> m_transport;
  vopa::refc_obj<vopa::i_netmt_sink> m_events;
};

// Records what an established connection hands its sink: the bytes, the
// end (error()) with its reason, and how often the send queue ran empty.
class recording_sink : public vopa::i_netmt_sink {
 public:
  void received(vopa::netbuf& data, vopa::netmt_packet_handled&) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_bytes += data.to_string();
    m_changed.notify_all();
  }
  void error(const vopa::exception& reason) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_reason = reason.description();
    ++m_ends;
    m_changed.notify_all();
  }
  void queue_empty() override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_queue_empties;
    m_changed.notify_all();
  }

  // Waits until at least n bytes arrived or the connection ended; the bytes
  // so far.
  std::string wait_bytes(std::size_t n,
                         std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, deadline, [&] { return m_bytes.size() >= n || m_ends > 0; });
    return m_bytes;
  }
  // Waits for the end; false when it did not come in time.
  bool wait_ended(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, deadline, [&] { return m_ends > 0; });
  }

  std::string bytes() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bytes;
  }
  // The reason of the last end; "" before any.
  std::string reason() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_reason;
  }
  int ends() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ends;
  }
  int queue_empties() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_queue_empties;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_bytes;
  std::string m_reason;
  int m_ends = 0;
  int m_queue_empties = 0;
};

// A resolver that answers every name with the addresses of its table, in
// order (no table entry: EAI_NONAME), and remembers what it was asked.
class table_resolver {
 public:
  struct entry {
    sockaddr_storage address;
    int protocol = IPPROTO_TCP;  // another protocol makes socket() fail
  };
  static inline std::vector<entry> table;
  static inline std::mutex asked_lock;
  static inline std::vector<std::pair<std::string, std::string>> asked;  // node, service

  table_resolver() : m_previous(&vopa::set_name_resolver(fns)) {
    table.clear();
    std::lock_guard<std::mutex> hold(asked_lock);
    asked.clear();
  }
  ~table_resolver() { vopa::set_name_resolver(*m_previous); }
  table_resolver(const table_resolver&) = delete;
  table_resolver& operator=(const table_resolver&) = delete;

  static void add(const sockaddr_storage& address, int protocol = IPPROTO_TCP) {
    table.push_back({address, protocol});
  }

 private:
  static int resolve(const char* node, const char*, const addrinfo*, addrinfo** out);
  static void release(addrinfo* list) {
    while (list) {
      addrinfo* next = list->ai_next;
      delete reinterpret_cast<sockaddr_storage*>(list->ai_addr);
      delete list;
      list = next;
    }
  }
  static inline const vopa::name_resolver fns{&table_resolver::resolve, &table_resolver::release};

  const vopa::name_resolver* m_previous;
};

inline int table_resolver::resolve(const char* node, const char* service, const addrinfo*,
                                   addrinfo** out) {
  {
    std::lock_guard<std::mutex> hold(asked_lock);
    asked.emplace_back(node ? node : "(null)", service ? service : "(null)");
  }
  if (table.empty()) return EAI_NONAME;
  addrinfo* head = nullptr;
  addrinfo** tail = &head;
  for (const entry& e : table) {
    auto* a = new addrinfo{};
    a->ai_family = e.address.ss_family;
    a->ai_socktype = SOCK_STREAM;
    a->ai_protocol = e.protocol;
    a->ai_addrlen = e.address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    a->ai_addr = reinterpret_cast<sockaddr*>(new sockaddr_storage(e.address));
    *tail = a;
    tail = &a->ai_next;
  }
  *out = head;
  return 0;
}

}  // namespace socket_test
