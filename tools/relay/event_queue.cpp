/*
 * Stores relay events in a list that only grows and wakes the waiting threads at each push.
 */
#include "tools/relay/event_queue.h"

namespace standin {

event_listener event_queue::listener() {
  return [this](const relay_event& event) { push(event); };
}

void event_queue::push(relay_event event) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_events.push_back(std::move(event));
  m_changed.notify_all();
}

std::optional<relay_event> event_queue::wait_for(
    const std::function<bool(const relay_event&)>& predicate, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(m_mutex);
  // The position outlasts each wake-up, so one wait tests an event only once, beginning with the
  // oldest. The predicate runs with the mutex held and must not call this queue.
  std::size_t checked = 0;
  std::optional<relay_event> found;
  m_changed.wait_for(hold, limit, [&] {
    for (; checked < m_events.size(); ++checked)
      if (predicate(m_events[checked])) {
        found = m_events[checked];
        return true;
      }
    return false;
  });
  return found;
}

std::vector<relay_event> event_queue::events() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_events;
}

}  // namespace standin
