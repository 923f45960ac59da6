/*
 * Looks up the connection that holds the command's role in its session, then hands the payload to
 * that connection's QORRPC or QORMSG channel; each step that fails returns at once with its own
 * text.
 */
#include "tools/relay/session_pushes.h"

#include <optional>

#include "tools/relay/qormsg_hub.h"
#include "tools/relay/relay_command.h"
#include "tools/relay/relay_sessions.h"
#include "tools/relay/server_calls.h"

namespace standin {

std::string push_to_session(const relay_command& command, const relay_sessions& sessions,
                            server_calls& calls, qormsg_hub& messages) {
  const std::optional<relay_sessions::side> side = sessions.side_of(command.code, command.role);
  if (!side)
    return "no " + std::string(role_name(command.role)) + " connection in session " + command.code;
  const std::string connection = std::to_string(side->connection);
  // Whatever is not a server_command goes out as a named message, so a further kind would need its
  // own branch here.
  if (command.what == relay_command::kind::server_command) {
    if (!calls.call(side->connection, command.payload)) return "no QORRPC channel on " + connection;
    return "";
  }
  if (!messages.push(side->connection, command.name, command.payload))
    return "no QORMSG channel on " + connection;
  return "";
}

}  // namespace standin
