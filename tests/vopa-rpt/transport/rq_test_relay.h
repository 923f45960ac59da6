#pragma once

// A relay end of reconnect-queue streams on a loopback port, scripted by the
// test: it reads "RQ" handshakes, answers each from a list (status, the
// "Server" field, a "State" off by some packets, a cut after some packets),
// keeps every stream by its key across connections, counts and records the
// data packets it receives, acknowledges each, and sends the test's packets
// to the client, resending from the client's "State" when a stream resumes.
// Its frame codec is its own, written from the wire format, so that it checks
// the client's rather than repeating it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rq_test {

// The wire format, written again here.
inline std::string varint(unsigned long long value) {
  std::string out;
  do {
    unsigned char byte = value & 0x7f;
    value >>= 7;
    if (value) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (value);
  return out;
}
inline std::string data_frame(const std::string& payload) { return varint(payload.size() + 1) + payload; }
// A vopa_packet integer: magnitude bytes, then their count.
inline std::string packet_number(unsigned long long value) {
  std::string out;
  while (value) {
    out += static_cast<char>(value & 0xff);
    value >>= 8;
  }
  return out + static_cast<char>(out.size());
}
inline std::string control_frame(const std::string& body) { return std::string(1, '\0') + varint(body.size()) + body; }
inline std::string ack_frame(unsigned long long count) { return control_frame(packet_number(count) + packet_number(0)); }
inline std::string ack_request_frame() { return control_frame(packet_number(1)); }

// How the relay answers one handshake.
struct rq_answer {
  int status = 200;
  enum server_kind { connected_address, omitted, given };
  server_kind server = connected_address;
  std::string server_text;    // for given
  unsigned long long state_excess = 0;  // added to the true "State"
  int cut_after = -1;         // data packets on this connection, then the relay cuts it
};

class rq_relay {
 public:
  // On port 0 the system picks one.
  explicit rq_relay(const std::string& address = "127.0.0.1", int port = 0) : m_address(address) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    socklen_t length = sizeof a;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(m_listen, 16) != 0) {
      ::close(m_listen);
      m_listen = -1;
      return;
    }
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length);
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
  }
  ~rq_relay() {
    m_stopping = true;
    if (m_listen >= 0) ::shutdown(m_listen, SHUT_RDWR);
    if (m_acceptor.joinable()) m_acceptor.join();
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      for (auto& c : m_connections)
        if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
    for (auto& t : m_threads) t.join();
    if (m_listen >= 0) ::close(m_listen);
  }
  rq_relay(const rq_relay&) = delete;
  rq_relay& operator=(const rq_relay&) = delete;

  bool ok() const { return m_listen >= 0; }
  int port() const { return m_port; }
  std::string connect_option() const { return m_address + ":" + std::to_string(m_port); }

  // Answers for the next handshakes, in order; after them the default one.
  void answer(std::vector<rq_answer> answers) {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (rq_answer& a : answers) m_answers.push_back(std::move(a));
  }
  // Acknowledge every received data packet (the default) or none.
  void set_acknowledging(bool on) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_acknowledging = on;
  }

  // What arrived so far.
  std::vector<std::string> heads() { return read([&] { return m_heads; }); }
  // Connections the relay still serves.
  int open_connections() {
    return read([&] {
      int open = 0;
      for (auto& c : m_connections) open += c->fd >= 0;
      return open;
    });
  }
  int connection_count() { return read([&] { return static_cast<int>(m_connections.size()); }); }
  // The payloads of the stream's data packets in number order, each once.
  std::vector<std::string> payloads() { return read([&] { return m_stream.payloads; }); }
  // The numbers of the data packets that arrived on each connection.
  std::vector<std::vector<unsigned long long>> numbers_per_connection() {
    return read([&] {
      std::vector<std::vector<unsigned long long>> out;
      for (auto& c : m_connections) out.push_back(c->numbers);
      return out;
    });
  }
  // The last acknowledgement the client sent, and the acknowledgement
  // requests answered.
  unsigned long long client_ack() { return read([&] { return m_stream.client_ack; }); }

  // Sends a data packet on the stream; it is kept and resent after a
  // resume from the client's "State".
  void send(const std::string& payload) {
    std::shared_ptr<connection> c;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_stream.outgoing.push_back(payload);
      c = m_current;
    }
    if (c) write(*c, data_frame(payload));
  }
  void send_raw(const std::string& bytes) {
    std::shared_ptr<connection> c = read([&] { return m_current; });
    if (c) write(*c, bytes);
  }
  // Cuts the stream's current connection.
  void cut() {
    std::shared_ptr<connection> c;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      c = m_current;
      if (c && c->fd >= 0) {
        c->cut = true;
        ::shutdown(c->fd, SHUT_RDWR);
      }
    }
  }

  // Waits (with a generous limit for a broken build) until done holds,
  // checked under the relay's lock.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::seconds(30), done);
  }
  bool wait_payloads(std::size_t n) {
    return wait([&] { return m_stream.payloads.size() >= n; });
  }
  bool wait_connections(int n) {
    return wait([&] { return static_cast<int>(m_connections.size()) >= n; });
  }
  bool wait_heads(std::size_t n) {
    return wait([&] { return m_heads.size() >= n; });
  }

 private:
  struct connection {
    int fd = -1;
    bool cut = false;  // what still arrives on it is not read
    std::mutex write_mutex;
    std::vector<unsigned long long> numbers;
  };
  struct stream {
    std::string key;
    std::vector<std::string> payloads;
    std::vector<std::string> outgoing;
    unsigned long long client_ack = 0;
  };

  template <class F>
  auto read(F f) -> decltype(f()) {
    std::lock_guard<std::mutex> hold(m_mutex);
    return f();
  }

  static void write(connection& c, const std::string& bytes) {
    std::lock_guard<std::mutex> hold(c.write_mutex);
    if (c.fd < 0) return;
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(c.fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

  void accept_loop() {
    while (!m_stopping) {
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      auto c = std::make_shared<connection>();
      c->fd = fd;
      std::lock_guard<std::mutex> hold(m_mutex);
      m_connections.push_back(c);
      m_threads.emplace_back([this, c] {
        serve(c);
        // Closed as soon as the client is gone, so that a case ends with
        // no descriptor of its relay open.
        std::lock_guard<std::mutex> hold(m_mutex);
        std::lock_guard<std::mutex> writing(c->write_mutex);
        ::close(std::exchange(c->fd, -1));
        m_changed.notify_all();
      });
      m_changed.notify_all();
    }
  }

  static std::string field(const std::string& head, const std::string& name) {
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const std::size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }

  void serve(std::shared_ptr<connection> c) {
    std::string in;
    char chunk[65536];
    std::size_t end = std::string::npos;
    while (end == std::string::npos) {
      const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      in.append(chunk, static_cast<std::size_t>(n));
      end = in.find("\r\n\r\n");
    }
    const std::string head = in.substr(0, end + 4);
    in.erase(0, end + 4);
    rq_answer a;
    std::string reply;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_heads.push_back(head);
      m_changed.notify_all();
      if (!m_answers.empty()) {
        a = m_answers.front();
        m_answers.erase(m_answers.begin());
      }
      const std::string key = field(head, "Key");
      const unsigned long long client_state = std::stoull("0" + field(head, "State"));
      const bool known = key == m_stream.key;
      if (!known && client_state > 0) a.status = 404;
      if (a.status == 200) {
        if (!known) m_stream = stream{key, {}, {}, 0};
        reply = "HTTP/1.0 200 OK\r\n";
        if (a.server == rq_answer::connected_address) reply += "Server: " + m_address + "\r\n";
        if (a.server == rq_answer::given) reply += "Server: " + a.server_text + "\r\n";
        reply += "State: " + std::to_string(m_stream.payloads.size() + a.state_excess) + "\r\n\r\n";
        for (std::size_t i = client_state; i < m_stream.outgoing.size(); ++i)
          reply += data_frame(m_stream.outgoing[i]);
        m_current = c;
      } else {
        reply = "HTTP/1.0 " + std::to_string(a.status) + " Refused\r\n\r\n";
      }
    }
    write(*c, reply);
    if (a.status != 200) {
      ::shutdown(c->fd, SHUT_RDWR);
      return;
    }
    int on_this = 0;
    for (;;) {
      while (take_frame(*c, in, on_this)) {
        if (a.cut_after >= 0 && on_this >= a.cut_after) {
          std::lock_guard<std::mutex> hold(m_mutex);
          c->cut = true;
          ::shutdown(c->fd, SHUT_RDWR);
          return;
        }
      }
      const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      in.append(chunk, static_cast<std::size_t>(n));
    }
  }

  static bool read_varint(const std::string& in, std::size_t& at, unsigned long long& value) {
    value = 0;
    for (int shift = 0; at < in.size() && shift < 64; shift += 7) {
      const unsigned char byte = static_cast<unsigned char>(in[at++]);
      value |= static_cast<unsigned long long>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  }

  // One whole frame from the front of in; false when it is not all there.
  bool take_frame(connection& c, std::string& in, int& on_this) {
    std::size_t at = 0;
    unsigned long long header = 0;
    if (!read_varint(in, at, header)) return false;
    if (header == 0) {
      unsigned long long length = 0;
      if (!read_varint(in, at, length) || in.size() - at < length) return false;
      const std::string body = in.substr(at, length);
      in.erase(0, at + length);
      // An acknowledgement: [count][int 0], the type last.
      if (body.size() >= 2 && body.back() == '\0') {
        const std::size_t count_bytes = static_cast<unsigned char>(body[body.size() - 2]);
        unsigned long long count = 0;
        for (std::size_t i = 0; i < count_bytes; ++i)
          count |= static_cast<unsigned long long>(static_cast<unsigned char>(body[body.size() - 2 - count_bytes + i]))
                   << (8 * i);
        std::lock_guard<std::mutex> hold(m_mutex);
        if (c.cut) return false;
        m_stream.client_ack = count;
        m_changed.notify_all();
      }
      return true;
    }
    if (in.size() - at < header - 1) return false;
    const std::string payload = in.substr(at, header - 1);
    in.erase(0, at + header - 1);
    ++on_this;
    bool acknowledging;
    unsigned long long count;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      if (c.cut) return false;
      m_stream.payloads.push_back(payload);
      c.numbers.push_back(m_stream.payloads.size());
      count = m_stream.payloads.size();
      acknowledging = m_acknowledging;
      m_changed.notify_all();
    }
    if (acknowledging) write(c, ack_frame(count));
    return true;
  }

  const std::string m_address;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptor;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::shared_ptr<connection>> m_connections;
  std::vector<std::thread> m_threads;
  std::vector<rq_answer> m_answers;
  std::vector<std::string> m_heads;
  stream m_stream;
  std::shared_ptr<connection> m_current;
  bool m_acknowledging = true;
};

}  // namespace rq_test
