#pragma once

#include <atomic>
#include <chrono>

#include "tools/relay/mux_service.h"

namespace standin {

class relay_sessions;
class relay_timer;
class server_calls;

// The end of a session, when one of its ends makes the close call: the
// relay closes the session (relay_sessions::close), sends both ends the
// server command "close_connection" and closes both ends' connections
// `close_delay` later, through the timer, so that what they still send each
// other in the meantime gets through. Event, on the closing connection:
// "session_end" with "code" and "by" (the role that closed it). Any thread
// may use it; the sessions, calls and timer must outlive it, and the
// sessions must outlive the timer, whose tasks close their connections.
class session_ends {
 public:
  static constexpr std::chrono::milliseconds default_close_delay{5000};

  session_ends(relay_sessions& sessions, server_calls& calls, relay_timer& timer)
      : m_sessions(sessions), m_calls(calls), m_timer(timer) {}

  // The close call of the connection of `context`; nothing when it holds
  // no role in a session.
  void close(const mux_service_context& context);

  void set_close_delay(std::chrono::milliseconds delay) { m_close_delay = delay.count(); }
  std::chrono::milliseconds close_delay() const {
    return std::chrono::milliseconds(m_close_delay.load());
  }

 private:
  relay_sessions& m_sessions;
  server_calls& m_calls;
  relay_timer& m_timer;
  std::atomic<long long> m_close_delay{default_close_delay.count()};
};

}  // namespace standin
