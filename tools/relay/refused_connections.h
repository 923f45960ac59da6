#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <string_view>
#include <vector>

namespace standin {

// Connections the relay turns away because it serves as many as it may.
// Each gets the answer `answer` once its client has spoken, as a server
// answers a request (a client that speaks HTTP, "MUXV2 " or "RQ " first
// reads it as the answer to its request, "Service Unavailable": the relay is
// full; one that begins with TLS sees its handshake fail), and is closed
// once the client closes it or `linger` has passed since it came (with the
// answer then, if the client has not spoken). Until then it is kept, and
// what the client sends is dropped: closing with the client's bytes unread
// would reset the connection and could take the answer with it. At most
// `most_kept` are kept at a time, the oldest answered and closed first
// beyond that. No thread of its own: the accepting thread polls the kept
// connections with its listeners. Used by that one thread.
class refused_connections {
 public:
  static constexpr std::string_view answer =
      "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
  static constexpr std::size_t default_most_kept = 64;

  explicit refused_connections(std::chrono::milliseconds linger = std::chrono::seconds(2),
                               std::size_t most_kept = default_most_kept);
  ~refused_connections();
  refused_connections(const refused_connections&) = delete;
  refused_connections& operator=(const refused_connections&) = delete;

  // Keeps the accepted connection (taking the descriptor) to answer it.
  void refuse(int fd);
  // Answers at once and closes: for a connection let in through the last
  // descriptor, which must not be kept.
  static void refuse_now(int fd);

  // Appends an entry for reading to each kept connection, in order.
  void add_to(std::vector<pollfd>& entries) const;
  // After a poll of the entries add_to appended, starting at `first`:
  // answers the clients that spoke, drops what they sent, closes the
  // connections their clients closed and those whose time is up.
  void handle(const pollfd* first, std::size_t count);
  // Milliseconds until the first kept connection's time is up; -1 with none.
  int poll_timeout() const;
  std::size_t kept() const { return m_kept.size(); }

 private:
  using clock = std::chrono::steady_clock;
  struct kept_connection {
    int fd;
    clock::time_point until;
    bool answered = false;
  };
  static void close_answered(kept_connection& connection);

  const std::chrono::milliseconds m_linger;
  const std::size_t m_most_kept;
  std::deque<kept_connection> m_kept;  // oldest first
};

}  // namespace standin
