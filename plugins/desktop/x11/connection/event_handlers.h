#pragma once

#include <xcb/xcb.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace x11 {

// The kind of an X event: its code without the bit that marks an event
// sent by another client (SendEvent); 0 for an error.
inline uint8_t event_kind(const xcb_generic_event_t& event) { return event.response_type & 0x7f; }

// Handlers of X events by kind, added and removed from any thread while one
// thread dispatches.
class event_handlers {
 public:
  using handler = std::function<void(const xcb_generic_event_t& event)>;
  using handler_id = uint64_t;

  // Removes its handler when it goes; empty when default-made or moved from.
  class subscription {
   public:
    subscription() = default;
    subscription(event_handlers& handlers, handler_id id) : m_handlers(&handlers), m_id(id) {}
    subscription(subscription&& other) noexcept { *this = std::move(other); }
    subscription& operator=(subscription&& other) noexcept;
    ~subscription() { reset(); }
    subscription(const subscription&) = delete;
    subscription& operator=(const subscription&) = delete;

    // Removes the handler now (see event_handlers::remove).
    void reset();
    explicit operator bool() const { return m_handlers != nullptr; }

   private:
    event_handlers* m_handlers = nullptr;
    handler_id m_id = 0;
  };

  event_handlers() = default;
  event_handlers(const event_handlers&) = delete;
  event_handlers& operator=(const event_handlers&) = delete;

  // The handler runs for every event of that kind, after those added before.
  subscription add(uint8_t kind, handler h);

  // Once it returns, the handler is never called again. When the handler is
  // running on the dispatching thread and the caller is another thread, it
  // waits for that call to end (the handler's owner may then go); called from
  // within a handler, it returns at once.
  void remove(handler_id id);

  // Calls the handlers of the event's kind in the order they were added,
  // outside the lock, so that they may add and remove handlers. What a
  // handler throws is logged and dropped. Returns how many ran.
  std::size_t dispatch(const xcb_generic_event_t& event);

 private:
  struct entry {
    uint8_t kind;
    handler function;
  };

  std::mutex m_mutex;
  std::condition_variable m_call_ended;
  // Ids grow, so the map's order is the order of adding.
  std::map<handler_id, entry> m_entries;
  handler_id m_next_id = 1;
  handler_id m_running = 0;  // the handler being called, 0 for none
  std::thread::id m_dispatcher;
};

}  // namespace x11
