#pragma once

#include <poll.h>

#include <set>

// The wait set of the global socket I/O loop's selector: a non-blocking wake
// pipe and a fixed table of poll entries. Entry 0 is always the pipe's read
// end; the others are sockets.
class native_select {
 public:
  // Sockets the table can hold beside the wake pipe.
  static constexpr int socket_capacity = 300;

  // Makes the wake pipe; throws the function exception "native_select" when
  // it cannot be made. The set starts with the pipe's entry alone.
  native_select();
  ~native_select();
  native_select(const native_select&) = delete;
  native_select& operator=(const native_select&) = delete;

  // Starts over with the pipe's entry alone.
  void reset();
  // Adds a socket's entry asking for events (0: none). Throws the function
  // exception "native_select" when socket_capacity entries are in use.
  void add(int descriptor, short events);

  // Waits up to 10 s for any entry. When something was ready, takes one byte
  // from the wake pipe, so that each wake-up gives one pass. Returns whether
  // poll reported anything.
  bool run();
  // Adds every entry whose last poll result carries POLLIN, POLLOUT, POLLERR,
  // POLLHUP or POLLNVAL; the pipe's read end is among them when it was woken.
  void events(std::set<int>& ready) const;

  // Writes one wake-up byte; any thread may call it. A full pipe drops the
  // byte, harmless because the loop wakes for the bytes already there.
  void wake();

 private:
  static constexpr int poll_timeout_ms = 10000;

  int m_wake_read = -1;
  int m_wake_write = -1;
  pollfd m_entries[1 + socket_capacity];
  int m_used = 0;
};
