#include "tools/relay/session_ends.h"

#include <optional>
#include <string>

#include "tools/relay/relay_sessions.h"
#include "tools/relay/relay_timer.h"
#include "tools/relay/server_calls.h"

namespace standin {

void session_ends::close(const mux_service_context& context) {
  const std::optional<relay_sessions::ended> done = m_sessions.close(context.connection);
  if (!done) return;
  // An end without a control channel has nothing to be told on; its
  // connection still closes.
  for (const int connection : done->connections) m_calls.call(connection, "close_connection");
  if (context.events)
    context.events("session_end", {{"code", done->code}, {"by", role_name(done->by)}});
  m_timer.after(close_delay(), [&sessions = m_sessions, connections = done->connections] {
    for (const int connection : connections) sessions.cut(connection, 0);
  });
}

}  // namespace standin
