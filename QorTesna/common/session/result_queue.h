#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"

namespace qor_tesna {

// The end-of-session results of one session, each a packet of a name and a
// string map, waiting to be posted to the server in the order they were
// queued. Shared between the session that posts them and whoever may give
// up on them without a handle of the session (a front end that is told to
// end at once). Any thread may use it. Only the names ever reach the log,
// never the values.
class result_queue {
 public:
  void add(std::vector<vopa::netbuf> packets);
  bool empty() const;
  std::size_t size() const;
  // The first queued packet; none when the queue is empty.
  std::optional<vopa::netbuf> front() const;
  // Removes the first packet once the server has confirmed it; nothing
  // when the queue was emptied meanwhile.
  void pop_front();
  // The names of the queued results, comma-separated, in queue order.
  std::string names() const;
  // Drops every queued result, logging why, how many and their names
  // under "flush_session_data"; false (and no log line) when none was
  // queued.
  bool drop(const std::string& why);

  // The name a result packet starts with; "<packet N bytes>" when the
  // packet is no name and string map.
  static std::string name_of(const vopa::netbuf& packet);

 private:
  static std::string joined_names(const std::deque<vopa::netbuf>& packets);

  mutable std::mutex m_mutex;
  std::deque<vopa::netbuf> m_packets;
};

}  // namespace qor_tesna
