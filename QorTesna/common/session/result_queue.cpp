/*
 * Keeps result packets in first-in, first-out order behind one mutex. A sender copies the head
 * with front, posts it without holding the lock, and calls pop_front only after confirmation, so a
 * failed post leaves the packet queued. Another thread may call drop in between.
 */
#include "session/result_queue.h"

#include <map>
#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace qor_tesna {

void result_queue::add(std::vector<vopa::netbuf> packets) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // One lock covers the whole batch, so batches from two threads never interleave.
  for (vopa::netbuf& packet : packets) m_packets.push_back(std::move(packet));
}

bool result_queue::empty() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_packets.empty();
}

std::size_t result_queue::size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_packets.size();
}

std::optional<vopa::netbuf> result_queue::front() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_packets.empty()) return std::nullopt;
  return m_packets.front();
}

void result_queue::pop_front() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The queue may have been emptied since front, and popping an empty deque is undefined.
  if (!m_packets.empty()) m_packets.pop_front();
}

std::string result_queue::names() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return joined_names(m_packets);
}

bool result_queue::drop(const std::string& why) {
  std::deque<vopa::netbuf> dropped;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Swapping under the lock takes the whole queue at once; the logging then runs without
    // blocking other threads.
    dropped.swap(m_packets);
  }
  if (dropped.empty()) return false;
  vopa::errlog("flush_session_data")
      .log(0, vopa::format("dropping the results (%1%); %2% dropped: %3%", why, dropped.size(),
                           joined_names(dropped)));
  return true;
}

// Takes no lock itself: callers hold m_mutex, which is not recursive, or pass a deque of their
// own.
std::string result_queue::joined_names(const std::deque<vopa::netbuf>& packets) {
  std::string names;
  for (const vopa::netbuf& packet : packets) {
    if (!names.empty()) names += ", ";
    names += name_of(packet);
  }
  return names;
}

// Pushed before its map, the name is read after it.
std::string result_queue::name_of(const vopa::netbuf& packet) {
  // Popping consumes the buffer, so it works on a copy.
  vopa::netbuf rest = packet;
  std::map<std::string, std::string> values;
  std::string name;
  try {
    vopa::vopa_packet<std::map<std::string, std::string>>::pop(rest, values);
    vopa::vopa_packet<std::string>::pop(rest, name);
  } catch (const vopa::exception&) {
    return vopa::format("<packet %1% bytes>", packet.size());
  }
  return name;
}

}  // namespace qor_tesna
