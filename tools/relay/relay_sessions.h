#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/relay/mux_service.h"
#include "tools/relay/relay_users.h"

namespace standin {

enum class session_role { desk, client };
// "desk" or "client".
const char* role_name(session_role role);

// What the relay tells the desk about a session it made.
struct session_identity {
  std::string code;      // 9 digits, the first not 0
  std::string sid;       // 32 hexadecimal digits each
  std::string key;
  std::string desk_key;  // the desk's private key
  unsigned long long seq = 0;
};

// The relay's sessions and its "QORT2" service: who logged in on which
// connection, the sessions made with their identities, which connection is
// each session's desk and client, and the session channels, which the relay
// joins in pairs and passes the bytes of each to the other unchanged (they
// are the peers' own end-to-end stream and are never parsed).
//
// The relay's inner working is not known, so this is the simplest thing
// that does what the peers expect:
// - A connection becomes a session's desk by making it or continuing it,
//   its client by announcing itself. The latest connection of a role wins:
//   an earlier, other connection of that role is closed.
// - A "QORT2" channel takes the role of its connection, at its open or when
//   the connection gets its role; the latest channel of a role wins and the
//   earlier one is closed. A session's desk and client channels are paired
//   as soon as both are there. Until its pairing a channel's bytes are kept,
//   at most max_buffered; more ends it with "channel-error".
// - A channel is paired once: when one side of a pair ends or is replaced,
//   the other is closed ("channel-closed"), so no byte of an old pairing
//   ever reaches a new one.
// - While the connection of a channel's partner holds more than
//   max_partner_held bytes for its client, the channel's connection is not
//   read.
// - A code joins only while the session has no client connection; a client
//   that knows the session id and key may always come back.
// - A session lives until one of its ends closes it (close()); then its code,
//   id and keys find it no more, and neither connection holds a role in it.
//   Its channels stay paired, as the connections do, until the relay closes
//   them. The id and key of a closed session are kept until the relay ends,
//   for the results its ends post afterwards (knows()).
// - A connection's login and role end with its last service. Streams that
//   span connections (GET/POST) all count as connection 0 and have no
//   handle, so neither back-pressure nor the knobs that close or hold a
//   connection act on them.
//
// Events (never a key, a password or a user name): "session_created" with
// "code" and "sid"; "paired" and "unpaired" with "code", "desk" and
// "client" (each "<conn>:<channel>").
//
// Any thread may call it; one lock guards it all and is also held while
// bytes are passed on, which keeps them in order.
class relay_sessions {
 public:
  static constexpr std::size_t max_buffered = 1024 * 1024;
  static constexpr std::size_t max_partner_held = 8 * 1024 * 1024;
  // A channel: the relay's connection number and the channel number.
  using end = std::pair<int, long long>;

  struct settings {
    // Who may log in; anyone with any password when unset.
    std::optional<relay_users> users;
    // What a new session's grid is called.
    std::string grid = "standin";
    // Told of every session made, under the sessions' lock (it must not
    // call back).
    std::function<void(const session_identity&)> on_created;
  };

  relay_sessions();
  explicit relay_sessions(settings given);
  ~relay_sessions();
  relay_sessions(const relay_sessions&) = delete;
  relay_sessions& operator=(const relay_sessions&) = delete;

  // Registers "QORT2" in the table; the sessions must outlive the relay.
  void add_to(mux_service_table& services);

  // A service of the connection begins or ends; the connection's login and
  // role last until its last service ends.
  void attach(const mux_service_context& context);
  void detach(int connection);

  // The control calls, for the connection of `context`.
  bool login(const mux_service_context& context, const std::string& user,
             const std::string& password);
  // A web login: without a users list any token but an empty one logs the
  // connection in (as "web"); with one, none does (it holds no tokens).
  bool web_login(const mux_service_context& context, const std::string& token);
  // A new session with this connection as its desk; none without a login.
  std::optional<session_identity> create(const mux_service_context& context);
  // The session with that id and desk key gets this connection as its desk.
  bool continue_as_desk(const mux_service_context& context, const std::string& sid,
                        const std::string& desk_key);
  // The session by its id and key when both are given, else by its code
  // with the blanks taken out; none when there is no such session, or when
  // it is found by its code and has a client connection.
  std::optional<session_identity> resolve(const std::string& code, const std::string& sid,
                                          const std::string& key);
  // Whether a live session has that code (blanks taken out) and a client
  // connection: the code is in use, which a refused join tells apart.
  bool code_in_use(const std::string& code);
  // The session with that id and key gets this connection as its client.
  bool join_as_client(const mux_service_context& context, const std::string& sid,
                      const std::string& key);
  // The session with that id gets this logged-in connection as its desk;
  // none without a login or without such a session.
  std::optional<session_identity> resume(const mux_service_context& context,
                                         const std::string& sid);
  // The session transfer of the session whose desk the connection is: its
  // state, switched to `wanted` when given, and the session's code; none
  // when the connection is no session's desk.
  std::optional<std::pair<std::string, bool>> transfer(int connection,
                                                       std::optional<bool> wanted);
  // What close() tells of the session it closed.
  struct ended {
    std::string code;
    session_role by;               // the role of the connection that closed it
    std::vector<int> connections;  // its desk's and client's, those it had
  };
  // Closes the session in which the connection holds a role (see above);
  // none when it holds none.
  std::optional<ended> close(int connection);
  // Whether an open or closed session has that id and key.
  bool knows(const std::string& sid, const std::string& key) const;

  // The role the connection holds in a session; none before it has one.
  std::optional<session_role> role_of(int connection) const;
  // The user who made the session the connection is in; else the one it
  // logged in as; else empty.
  std::string username(int connection) const;
  const std::string& grid() const { return m_settings.grid; }

  // Knobs, for the relay's commands and tests. Each is false when what it
  // names does not exist.
  // Joins two open, unpaired channels and passes on what each kept.
  bool pair(end a, end b);
  // Closes the connection after `bytes` more bytes were relayed from or to
  // its channels (0: at once); what goes beyond is not relayed.
  bool cut(int connection, std::uint64_t bytes);
  // Closes the connection of that role; nothing more is relayed from or to
  // it.
  bool drop(const std::string& code, session_role role);
  // Sends the bytes to the paired channel of that role as if its partner
  // had sent them.
  bool inject(const std::string& code, session_role role, std::string_view bytes);
  // The next bytes relayed to the paired channel of that role keep only
  // their first `keep`; the rest of them is dropped.
  bool truncate_next(const std::string& code, session_role role, std::size_t keep);
  // Stops or restarts reading the connection of that role.
  bool set_paused(const std::string& code, session_role role, bool paused);
  // Bytes relayed to the connection's channels go one byte a frame.
  bool set_one_byte_frames(int connection, bool on);

  // What one side of a session looks like now, for tests.
  struct side {
    int connection = 0;
    std::optional<long long> channel;  // its current "QORT2" channel
    bool paired = false;
    std::uint64_t relayed_from = 0;    // bytes relayed from that channel
    std::uint64_t relayed_to = 0;      // bytes relayed to it
    std::size_t held = 0;              // bytes its connection holds for its client
  };
  std::optional<side> side_of(const std::string& code, session_role role) const;

 private:
  class service;
  struct channel_state;
  struct connection_state;
  struct session_state;

  // The QORT2 service's events.
  void opened(const mux_service_context& context, const std::shared_ptr<mux_channel>& channel);
  void received(const mux_service_context& context, long long number, mux_channel& channel,
                std::string_view bytes);
  void closed(const mux_service_context& context, long long number);

  // m_mutex held for all below.
  connection_state& connection(int number);
  session_state* by_sid(const std::string& sid);
  const session_state* by_sid(const std::string& sid) const;
  void take_role(const mux_service_context& context, session_state& session, session_role role);
  void bind(const mux_service_context& context, end channel, session_state& session,
            session_role role);
  void try_pair(const mux_service_context& context, session_state& session);
  void link(end a, end b);
  // Ends the channel's part: unpairs it (closing its partner), takes it out
  // of its session and closes it; its later bytes are dropped.
  void retire(const mux_service_context& context, end channel);
  void deliver(end from, end to, std::string_view bytes);
  // The state of the paired channel of that role; null without one.
  channel_state* paired_channel(const std::string& code, session_role role);
  void cut_now(int connection);
  void event(const mux_service_context& context, const std::string& name, const std::string& code,
             const session_state& session) const;

  const settings m_settings;
  mutable std::mutex m_mutex;
  std::map<end, channel_state> m_channels;
  std::map<int, connection_state> m_connections;
  std::map<std::string, session_state> m_sessions;  // by code
  std::map<std::string, std::string> m_closed;        // the keys of closed sessions, by id
  std::uint64_t m_opened = 0;  // channels opened so far, to order them
};

}  // namespace standin
