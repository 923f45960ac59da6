/*
 * Unwanted connections are held for a short while and given a fixed answer instead of being
 * dropped at once. The owner's poll loop drives this: it adds the kept sockets to its entries,
 * polls with the timeout given here, and passes the results back to be handled. A socket is
 * answered when its client first sends something, or at the latest just before it is closed. The
 * object owns each descriptor it is given and closes it.
 */
#include "tools/relay/refused_connections.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace standin {
namespace {

// The answer fits any socket's send buffer, so one send without waiting
// puts it all out; a client that is gone already just loses it.
void send_answer(int fd) {
  // MSG_NOSIGNAL turns a write to a vanished client into an error instead of a SIGPIPE that could
  // end the process.
  [[maybe_unused]] const ssize_t sent = ::send(
      fd, refused_connections::answer.data(), refused_connections::answer.size(),
      MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace

refused_connections::refused_connections(std::chrono::milliseconds linger, std::size_t most_kept)
    : m_linger(linger), m_most_kept(most_kept) {}

refused_connections::~refused_connections() {
  for (kept_connection& each : m_kept) close_answered(each);
}

void refused_connections::close_answered(kept_connection& connection) {
  if (!connection.answered) send_answer(connection.fd);
  ::close(connection.fd);
}

void refused_connections::refuse(int fd) {
  // With no room to keep any, the code below would take the front of an empty queue.
  if (m_most_kept == 0) {
    refuse_now(fd);
    return;
  }
  // At the limit the oldest connection gives way, answered first if it had not been.
  if (m_kept.size() >= m_most_kept) {
    close_answered(m_kept.front());
    m_kept.pop_front();
  }
  // Every entry gets the same linger, so the queue stays ordered by deadline with the earliest in
  // front.
  m_kept.push_back({fd, clock::now() + m_linger});
}

void refused_connections::refuse_now(int fd) {
  send_answer(fd);
  ::close(fd);
}

void refused_connections::add_to(std::vector<pollfd>& entries) const {
  for (const kept_connection& each : m_kept) entries.push_back({each.fd, POLLIN, 0});
}

void refused_connections::handle(const pollfd* first, std::size_t count) {
  const clock::time_point now = clock::now();
  std::vector<int> ended;
  for (std::size_t i = 0; i < count; ++i) {
    if (first[i].revents == 0) continue;
    char sink[4096];
    // What the client sends is read and thrown away. Closing a socket with unread input makes TCP
    // send a reset, which can cost the client the answer.
    const ssize_t got = ::recv(first[i].fd, sink, sizeof sink, MSG_DONTWAIT);
    if (got > 0) {
      const auto spoke = std::find_if(m_kept.begin(), m_kept.end(),
                                      [&](const kept_connection& each) { return each.fd == first[i].fd; });
      if (spoke != m_kept.end() && !spoke->answered) {
        send_answer(spoke->fd);
        spoke->answered = true;
      }
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      // Only noted here; the pass below closes these together with the expired ones, so each
      // descriptor is closed once.
      ended.push_back(first[i].fd);
    }
  }
  std::erase_if(m_kept, [&](kept_connection& each) {
    if (each.until > now && std::find(ended.begin(), ended.end(), each.fd) == ended.end())
      return false;
    close_answered(each);
    return true;
  });
}

int refused_connections::poll_timeout() const {
  // A negative timeout lets poll wait without limit, as no deadline is pending.
  if (m_kept.empty()) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(m_kept.front().until - clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace standin
