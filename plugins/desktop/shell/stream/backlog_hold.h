#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "netbuf/netbuf.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"
#include "runtime/scoped_timer.h"

namespace desktop {

// Keeps a viewer that stopped reading from piling the stream's updates into
// the sharing side's memory. The encoder writes an update only for a
// pending request of the viewer, so while the stream's unsent backlog is
// above `limit` the viewer's bytes (its update requests among them) wait
// here, in order, and reach the encoder once the backlog has drained to the
// limit; the encoder then answers no further requests meanwhile. The
// backlog is read again every check_ms of the relative clock while bytes
// wait, and at each arrival. Bytes are held whole, as they came: the
// viewer's stream is not parsed here, so its input waits with its
// requests, which only a viewer that does not read meets. A viewer that
// goes on sending while it reads nothing (more than held_limit waiting)
// would fill the sharing side's memory instead: its stream ends.
class backlog_hold : public vopa::refc_obj_class {
 public:
  static constexpr std::int64_t limit = std::int64_t{8} << 20;
  static constexpr std::size_t held_limit = std::size_t{16} << 20;
  static constexpr long long check_ms = 50;

  // backlog: the stream's unsent bytes now; deliver: hands bytes on to the
  // encoder and returns at once. Both are called with the hold's lock held,
  // which keeps the order of the bytes. overflow: ends the stream, called
  // once, without the lock, when the held bytes would pass held_limit;
  // the hold drops everything from then on.
  backlog_hold(std::function<std::int64_t()> backlog, std::function<void(const vopa::netbuf&)> deliver,
               std::function<void()> overflow);
  ~backlog_hold() override;

  void received(const vopa::netbuf& bytes);
  // Drops what waits and ends the checks; later bytes are dropped too.
  void stop();

  // Bytes waiting, for tests and logs.
  std::size_t held() const;

 private:
  // Delivers what waits while the backlog allows; the lock is held.
  void release_locked();
  void check();

  mutable vopa::rec_mutex m_lock;
  const std::function<std::int64_t()> m_backlog;
  const std::function<void(const vopa::netbuf&)> m_deliver;
  const std::function<void()> m_overflow;
  std::deque<vopa::netbuf> m_waiting;
  std::size_t m_waiting_bytes = 0;
  bool m_stopped = false;
  bool m_checking = false;
  vopa::scoped_timer m_check;
};

}  // namespace desktop
