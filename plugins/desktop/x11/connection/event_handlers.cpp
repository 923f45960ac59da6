#include "connection/event_handlers.h"

#include <utility>
#include <vector>

#include "runtime/notify_sink.h"

namespace x11 {

event_handlers::subscription& event_handlers::subscription::operator=(subscription&& other) noexcept {
  if (this != &other) {
    reset();
    m_handlers = std::exchange(other.m_handlers, nullptr);
    m_id = std::exchange(other.m_id, 0);
  }
  return *this;
}

void event_handlers::subscription::reset() {
  if (event_handlers* handlers = std::exchange(m_handlers, nullptr)) handlers->remove(m_id);
}

event_handlers::subscription event_handlers::add(uint8_t kind, handler h) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const handler_id id = m_next_id++;
  m_entries.emplace(id, entry{kind, std::move(h)});
  return subscription(*this, id);
}

void event_handlers::remove(handler_id id) {
  std::unique_lock<std::mutex> hold(m_mutex);
  m_entries.erase(id);
  if (std::this_thread::get_id() == m_dispatcher) return;
  m_call_ended.wait(hold, [&] { return m_running != id; });
}

std::size_t event_handlers::dispatch(const xcb_generic_event_t& event) {
  const uint8_t kind = event_kind(event);
  std::vector<handler_id> due;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_dispatcher = std::this_thread::get_id();
    for (const auto& [id, e] : m_entries) {
      if (e.kind == kind) due.push_back(id);
    }
  }
  std::size_t ran = 0;
  for (const handler_id id : due) {
    handler function;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      const auto found = m_entries.find(id);
      // Removed by a handler that ran before it, or by another thread.
      if (found == m_entries.end()) continue;
      // A copy, so that the handler may remove itself while it runs.
      function = found->second.function;
      m_running = id;
    }
    vopa::notify_sink("x11 event handler", [&] { function(event); });
    ++ran;
    // The copy goes before a remover may go on and free what it holds, and
    // outside the lock, since what it holds may remove handlers as it goes.
    function = nullptr;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_running = 0;
    }
    m_call_ended.notify_all();
  }
  return ran;
}

}  // namespace x11
