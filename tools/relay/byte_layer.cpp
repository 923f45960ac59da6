/*
 * Turns one recv or send into the statuses the layers above act on, leaving the waiting to the
 * caller.
 */
#include "tools/relay/byte_layer.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace standin {
namespace {

// EINTR counts as not ready too: the caller polls and calls again.
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

byte_layer::result socket_layer::read(char* data, std::size_t size) {
  const ssize_t got = ::recv(m_fd, data, size, 0);
  if (got > 0) return {status::ok, static_cast<std::size_t>(got)};
  if (got < 0 && would_block()) return {status::want_read, 0};
  return {status::closed, 0};
}

byte_layer::result socket_layer::write(const char* data, std::size_t size) {
  // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE instead of failing.
  const ssize_t sent = ::send(m_fd, data, size, MSG_NOSIGNAL);
  if (sent >= 0) return {status::ok, static_cast<std::size_t>(sent)};
  if (would_block()) return {status::want_write, 0};
  return {status::closed, 0};
}

}  // namespace standin
