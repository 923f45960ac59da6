#pragma once

#include <string>

namespace standin {

class qormsg_hub;
class relay_sessions;
class server_calls;
struct relay_command;

// Carries out a "cmd" (server command) or "msg" (named message) line of
// standard input: sends it to the client on the connection that holds that
// role in the session with that code. Returns what went wrong, for the
// program's "error" event; empty when it was sent.
std::string push_to_session(const relay_command& command, const relay_sessions& sessions,
                            server_calls& calls, qormsg_hub& messages);

}  // namespace standin
