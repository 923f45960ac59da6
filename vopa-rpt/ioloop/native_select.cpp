/*
 * Waits with poll on a pipe and a table of sockets. Callers refill the table with reset and add,
 * call run, then collect the ready descriptors with events; wake ends a wait by writing to the
 * pipe.
 */
#include "ioloop/native_select.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/exception.h"

native_select::native_select() {
  int ends[2];
  // Non-blocking, so that run can read an empty pipe and wake can write to a full one without
  // hanging.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw vopa::exception::function("native_select");
  m_wake_read = ends[0];
  m_wake_write = ends[1];
  reset();
}

native_select::~native_select() {
  ::close(m_wake_read);
  ::close(m_wake_write);
}

void native_select::reset() {
  m_entries[0] = pollfd{m_wake_read, POLLIN, 0};
  m_used = 1;
}

void native_select::add(int descriptor, short events) {
  // m_used includes the pipe, so 300 sockets make it 301 and the next add throws.
  if (m_used > socket_capacity) throw vopa::exception::function("native_select");
  m_entries[m_used++] = pollfd{descriptor, events, 0};
}

bool native_select::run() {
  const int ready = ::poll(m_entries, static_cast<nfds_t>(m_used), poll_timeout_ms);
  // A timeout and a failed or interrupted poll look the same to the caller.
  if (ready <= 0) return false;
  char byte;
  (void)!::read(m_wake_read, &byte, 1);  // nothing there when only sockets woke the poll
  return true;
}

void native_select::events(std::set<int>& ready) const {
  constexpr short any = POLLIN | POLLOUT | POLLERR | POLLHUP | POLLNVAL;
  for (int i = 0; i < m_used; ++i)
    if (m_entries[i].revents & any) ready.insert(m_entries[i].fd);
}

void native_select::wake() {
  const char byte = 0x58;
  ssize_t written;
  do {
    written = ::write(m_wake_write, &byte, 1);
  } while (written < 0 && errno == EINTR);
}
