/*
 * Turns a question about one descriptor into a poll() call, repeated while signals interrupt it,
 * and maps the returned events onto the caller's flags.
 */
#include "runtime/wait_for_event.h"

#include <poll.h>

#include <cerrno>
#include <climits>

#include "base/exception.h"

namespace vopa {
namespace {

int poll_timeout_ms(long timeout) {
  if (timeout < 0) return -1;
  // 2147483 seconds still fit as 2147483000 ms; anything longer would overflow int and becomes
  // INT_MAX.
  return timeout > INT_MAX / 1000 ? INT_MAX : static_cast<int>(timeout * 1000);
}

}  // namespace

void wait_for_event(int descriptor, bool* readable, bool* writable, bool* error, long timeout) {
  pollfd entry{};
  entry.fd = descriptor;
  if (readable) entry.events |= POLLIN;
  if (writable) entry.events |= POLLOUT;
  int ready;
  do {
    entry.revents = 0;
    ready = ::poll(&entry, 1, poll_timeout_ms(timeout));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) throw exception::system_error("wait_for_event", "poll");

  // A hang-up counts as readable because a read then returns without blocking.
  if (readable) *readable = (entry.revents & (POLLIN | POLLHUP)) != 0;
  if (writable) *writable = (entry.revents & POLLOUT) != 0;
  if (error) *error = (entry.revents & (POLLERR | POLLNVAL)) != 0;
}

}  // namespace vopa
