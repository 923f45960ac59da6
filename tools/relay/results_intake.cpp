/*
 * Ties results arriving on a connection to the session that the connection named, and reports
 * those it takes as events. take keeps the current session and a pending refusal for each
 * connection, and take_refusal hands the refusal out later. The mutex guards that map only: the
 * session lookup, the decoding and the event callback run without it.
 */
#include "tools/relay/results_intake.h"

#include <utility>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "tools/relay/relay_sessions.h"

namespace standin {

namespace {

constexpr long e_protocol = 1;
constexpr long e_no_session = 16;

}  // namespace

std::optional<results_intake::session_id> results_intake::read_id(std::string arguments) {
  session_id id;
  try {
    // Pops read from the end, so the key, pushed last, comes off first.
    vopa::vopa_packet<std::string>::pop(arguments, id.key);
    vopa::vopa_packet<std::string>::pop(arguments, id.sid);
  } catch (const vopa::exception&) {
    return std::nullopt;
  }
  return id;
}

std::optional<results_intake::result> results_intake::read_result(std::string arguments) {
  result got;
  try {
    vopa::vopa_packet<std::map<std::string, std::string>>::pop(arguments, got.values);
    vopa::vopa_packet<std::string>::pop(arguments, got.name);
  } catch (const vopa::exception&) {
    return std::nullopt;
  }
  return got;
}

void results_intake::take(const mux_service_context& context, const std::string& name,
                          const std::string& arguments) {
  if (name == "id") {
    const std::optional<session_id> id = read_id(arguments);
    const bool known = id && m_sessions.knows(id->sid, id->key);
    std::lock_guard<std::mutex> hold(m_mutex);
    // An unreadable or unknown id also clears an earlier name, so that later results are not
    // credited to the former session.
    std::optional<std::string>& named = m_connections[context.connection].sid;
    if (known)
      named = id->sid;
    else
      named.reset();
    return;
  }
  if (name != "message") return;
  std::optional<std::string> sid;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    connection_state& state = m_connections[context.connection];
    if (!state.sid) {
      // Only one refusal is kept, so a newer one replaces one not yet fetched.
      state.refused = refusal{e_no_session, "no such session"};
      return;
    }
    // Copied so that the lock can be dropped before the result is decoded and reported.
    sid = state.sid;
  }
  const std::optional<result> got = read_result(arguments);
  if (!got) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_connections[context.connection].refused = refusal{e_protocol, "unreadable result"};
    return;
  }
  if (context.events) context.events("results", {{"sid", *sid}, {"name", got->name}});
}

std::optional<results_intake::refusal> results_intake::take_refusal(int connection) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_connections.find(connection);
  if (found == m_connections.end()) return std::nullopt;
  // Clears the refusal as it is handed out, while the connection's session stays named.
  return std::exchange(found->second.refused, std::nullopt);
}

}  // namespace standin
