#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/relay/relay_event.h"

namespace standin {

// Keeps every event it is given, so a test can wait for one without
// sleeping.
class event_queue {
 public:
  // The listener to put into the relay's options; the queue must outlive
  // the relay.
  event_listener listener();
  void push(relay_event event);

  // The first event so far or within `limit` that the predicate accepts.
  std::optional<relay_event> wait_for(const std::function<bool(const relay_event&)>& predicate,
                                      std::chrono::milliseconds limit);
  std::vector<relay_event> events() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<relay_event> m_events;
};

}  // namespace standin
