/*
 * Keeps three linked maps, of channels, connections and sessions, and relays bytes between paired
 * channels. A service object per channel reports its opening, bytes and end. A connection gets a
 * role in a session through take_role(), which binds its waiting channels; bind() pairs desk and
 * client once both are there, and link() flushes what each had buffered. From then on received()
 * hands bytes to deliver(), which applies the knobs and back-pressure, until retire() takes the
 * pair apart. The maps refer to each other by number and code, so each step that removes an entry
 * first clears what points at it.
 */
#include "tools/relay/relay_sessions.h"

#include <algorithm>

#include "tools/relay/connection_control.h"
#include "tools/relay/session_secrets.h"

namespace standin {

const char* role_name(session_role role) { return role == session_role::desk ? "desk" : "client"; }

namespace {

// The index into the two-element arrays of session_state.
std::size_t slot(session_role role) { return role == session_role::desk ? 0 : 1; }

// Connection 3 with channel 12 gives "3:12".
std::string end_text(const relay_sessions::end& channel) {
  return std::to_string(channel.first) + ":" + std::to_string(channel.second);
}

}  // namespace

// One entry per open channel, kept from opened() to closed(), even after the channel is retired,
// so that bytes arriving in between still find their state.
struct relay_sessions::channel_state {
  // Weak, so the entry does not keep the channel alive; each use locks it and copes with a channel
  // that is gone.
  std::weak_ptr<mux_channel> channel;
  std::uint64_t order = 0;  // when it opened, among all channels
  // Bytes received before pairing; link() empties it into the partner, retire() discards it.
  std::string buffered;
  // Set on both sides by link() and cleared on both by retire(), so a partner's entry can be
  // looked up with at().
  std::optional<end> partner;
  std::optional<std::string> code;  // the session whose role it has
  session_role role = session_role::desk;
  bool retired = false;  // replaced, unpaired, refused or cut: its bytes go nowhere
  std::uint64_t relayed_from = 0;
  std::uint64_t relayed_to = 0;
  std::optional<std::size_t> truncate_next;  // the next bytes relayed to it are cut to this
};

struct relay_sessions::connection_state {
  // Counts attach() calls not yet matched by detach(); the entry is erased when it falls to zero.
  int services = 0;
  std::weak_ptr<connection_control> control;
  // Unset means not logged in, which create() and resume() refuse.
  std::optional<std::string> user;
  std::optional<std::string> code;  // the session it has a role in
  session_role role = session_role::desk;
  // Bytes still allowed before the connection is cut; unset means no limit.
  std::optional<std::uint64_t> cut_left;
  bool cut = false;  // closed by a knob: nothing more is relayed from or to it
  bool one_byte_frames = false;
};

// Both arrays are indexed by slot(). A role can have a connection but no channel yet. A channel in
// a slot always has an entry in m_channels, because retire() empties the slot before closed()
// erases the entry.
struct relay_sessions::session_state {
  session_identity identity;
  // The login of the connection that made the session, copied in create(), so it outlives that
  // connection.
  std::string username;
  std::optional<int> connections[2];  // desk, client
  std::optional<end> channels[2];
  bool transfer = false;
};

// The "QORT2" service of one channel.
class relay_sessions::service final : public mux_service {
 public:
  service(relay_sessions& sessions, mux_service_context context)
      : m_sessions(sessions), m_context(std::move(context)) {}
  ~service() override {
    // Unset when the channel never opened; then attach() never ran either, and a detach() here
    // would take away another service's count.
    if (m_number) {
      // Before detach(), so the channel has left its session and pair by the time the connection's
      // entry may be erased.
      m_sessions.closed(m_context, *m_number);
      m_sessions.detach(m_context.connection);
    }
  }

  void opened(const std::shared_ptr<mux_channel>& channel) override {
    m_number = channel->number();
    // Before opened(), which may pair the channel and pass on buffered bytes at once; deliver()
    // then finds the connection's control for back-pressure.
    m_sessions.attach(m_context);
    m_sessions.opened(m_context, channel);
  }
  void received(mux_channel& channel, std::string_view bytes) override {
    m_sessions.received(m_context, *m_number, channel, bytes);
  }

 private:
  relay_sessions& m_sessions;
  const mux_service_context m_context;
  std::optional<long long> m_number;
};

relay_sessions::relay_sessions() : relay_sessions(settings{}) {}

relay_sessions::relay_sessions(settings given) : m_settings(std::move(given)) {}

relay_sessions::~relay_sessions() = default;

void relay_sessions::add_to(mux_service_table& services) {
  services["QORT2"] = [this](const mux_service_context& context) {
    return std::make_unique<service>(*this, context);
  };
}

relay_sessions::connection_state& relay_sessions::connection(int number) {
  // Creates an empty entry when there is none. Calls that must not invent a connection use find()
  // instead.
  return m_connections[number];
}

// A scan over all sessions, since the map is keyed by code. The pointer holds until the session is
// erased and may be used only under the lock.
relay_sessions::session_state* relay_sessions::by_sid(const std::string& sid) {
  for (auto& [code, session] : m_sessions)
    if (session.identity.sid == sid) return &session;
  return nullptr;
}

const relay_sessions::session_state* relay_sessions::by_sid(const std::string& sid) const {
  for (const auto& [code, session] : m_sessions)
    if (session.identity.sid == sid) return &session;
  return nullptr;
}

void relay_sessions::attach(const mux_service_context& context) {
  std::lock_guard<std::mutex> hold(m_mutex);
  connection_state& state = connection(context.connection);
  ++state.services;
  // A context without a control leaves the one stored earlier in place.
  if (context.control) state.control = context.control;
}

void relay_sessions::detach(int number) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_connections.find(number);
  // With two services attached, the first detach() leaves a count of 1 and returns; the second
  // reaches 0 and goes on.
  if (found == m_connections.end() || --found->second.services > 0) return;
  if (found->second.code) {
    session_state& session = m_sessions.at(*found->second.code);
    std::optional<int>& held = session.connections[slot(found->second.role)];
    // The role is given up only if this connection still holds it; a later connection may have
    // taken the slot.
    if (held == number) held.reset();
  }
  m_connections.erase(found);
}

bool relay_sessions::login(const mux_service_context& context, const std::string& user,
                           const std::string& password) {
  std::lock_guard<std::mutex> hold(m_mutex);
  connection_state& state = connection(context.connection);
  if (m_settings.users && !m_settings.users->accepts(user, password)) {
    // A failed login also ends an earlier successful one on the same connection.
    state.user.reset();
    return false;
  }
  state.user = user;
  return true;
}

bool relay_sessions::web_login(const mux_service_context& context, const std::string& token) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // A refusal here, unlike one in login(), leaves an earlier login as it was.
  if (m_settings.users || token.empty()) return false;
  connection(context.connection).user = "web";
  return true;
}

std::optional<session_identity> relay_sessions::create(const mux_service_context& context) {
  std::lock_guard<std::mutex> hold(m_mutex);
  connection_state& state = connection(context.connection);
  if (!state.user) return std::nullopt;
  session_identity identity;
  // Draws again until no open session has the code, since the code is the map's key and a repeat
  // would overwrite a running session.
  do identity.code = random_session_code();
  while (m_sessions.count(identity.code) != 0);
  identity.sid = random_session_secret();
  identity.key = random_session_secret();
  identity.desk_key = random_session_secret();
  // References into a std::map stay valid when other entries are added or erased, so this one can
  // be passed on to take_role().
  session_state& session = m_sessions[identity.code];
  session.identity = identity;
  session.username = *state.user;
  if (context.events)
    context.events("session_created", {{"code", identity.code}, {"sid", identity.sid}});
  if (m_settings.on_created) m_settings.on_created(identity);
  take_role(context, session, session_role::desk);
  return identity;
}

bool relay_sessions::continue_as_desk(const mux_service_context& context, const std::string& sid,
                                      const std::string& desk_key) {
  std::lock_guard<std::mutex> hold(m_mutex);
  session_state* session = by_sid(sid);
  if (!session || !same_secret(session->identity.desk_key, desk_key)) return false;
  take_role(context, *session, session_role::desk);
  return true;
}

std::optional<session_identity> relay_sessions::resolve(const std::string& code,
                                                        const std::string& sid,
                                                        const std::string& key) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // The id and key count only together; with one of them empty the lookup falls back to the code.
  // This path does not look at the client slot, which lets a client come back while its old
  // connection is still listed.
  if (!sid.empty() && !key.empty()) {
    const session_state* session = by_sid(sid);
    if (!session || !same_secret(session->identity.key, key)) return std::nullopt;
    return session->identity;
  }
  std::string digits = code;
  // "123 456 789" becomes "123456789", the form of the map's keys.
  std::erase(digits, ' ');
  const auto found = m_sessions.find(digits);
  if (found == m_sessions.end() || found->second.connections[slot(session_role::client)])
    return std::nullopt;
  return found->second.identity;
}

// Cleans the code as resolve() does, so after a refusal there it tells a session that already has
// a client (true) from a code that matches nothing (false).
bool relay_sessions::code_in_use(const std::string& code) {
  std::lock_guard<std::mutex> hold(m_mutex);
  std::string digits = code;
  std::erase(digits, ' ');
  const auto found = m_sessions.find(digits);
  return found != m_sessions.end() && found->second.connections[slot(session_role::client)];
}

bool relay_sessions::join_as_client(const mux_service_context& context, const std::string& sid,
                                    const std::string& key) {
  std::lock_guard<std::mutex> hold(m_mutex);
  session_state* session = by_sid(sid);
  if (!session || !same_secret(session->identity.key, key)) return false;
  take_role(context, *session, session_role::client);
  return true;
}

std::optional<session_identity> relay_sessions::resume(const mux_service_context& context,
                                                       const std::string& sid) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (!connection(context.connection).user) return std::nullopt;
  session_state* session = by_sid(sid);
  if (!session) return std::nullopt;
  take_role(context, *session, session_role::desk);
  return session->identity;
}

std::optional<std::pair<std::string, bool>> relay_sessions::transfer(int number,
                                                                     std::optional<bool> wanted) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_connections.find(number);
  if (found == m_connections.end() || !found->second.code ||
      found->second.role != session_role::desk)
    return std::nullopt;
  session_state& session = m_sessions.at(*found->second.code);
  // Without a wanted state the call only reads.
  if (wanted) session.transfer = *wanted;
  return std::make_pair(session.identity.code, session.transfer);
}

std::optional<relay_sessions::ended> relay_sessions::close(int number) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_connections.find(number);
  if (found == m_connections.end() || !found->second.code) return std::nullopt;
  // A copy, because the loops below reset the optional it comes from and still compare against it.
  const std::string code = *found->second.code;
  const session_state& session = m_sessions.at(code);
  ended done{code, found->second.role, {}};
  for (const std::optional<int>& each : session.connections)
    if (each) done.connections.push_back(*each);
  // Stored before the erase below, as session refers into the entry that goes away. From here on
  // knows() answers from this map.
  m_closed[session.identity.sid] = session.identity.key;
  // Nothing may point at the session once it is gone; its channels keep
  // their partners.
  for (auto& [channel, state] : m_channels)
    if (state.code == code) state.code.reset();
  for (auto& [connection, state] : m_connections)
    if (state.code == code) state.code.reset();
  m_sessions.erase(code);
  return done;
}

bool relay_sessions::knows(const std::string& sid, const std::string& key) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  // An open session with that id settles the answer; the closed ones are searched only when there
  // is none.
  if (const session_state* open = by_sid(sid)) return same_secret(open->identity.key, key);
  const auto closed = m_closed.find(sid);
  return closed != m_closed.end() && same_secret(closed->second, key);
}

std::optional<session_role> relay_sessions::role_of(int number) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_connections.find(number);
  if (found == m_connections.end() || !found->second.code) return std::nullopt;
  return found->second.role;
}

std::string relay_sessions::username(int number) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_connections.find(number);
  if (found == m_connections.end()) return "";
  // For a client, too, this is the name of the user who made the session, not the client's own
  // login.
  if (found->second.code) return m_sessions.at(*found->second.code).username;
  return found->second.user.value_or("");
}

// Frees the role the connection held, puts out an earlier holder of the new one, records the role
// on both the session and the connection, then binds the channels that were waiting. Taking the
// same role again frees nothing and only picks up waiting channels.
void relay_sessions::take_role(const mux_service_context& context, session_state& session,
                               session_role role) {
  const int number = context.connection;
  connection_state& state = connection(number);
  // Leaving a role held before, in this session or another.
  if (state.code && (*state.code != session.identity.code || state.role != role)) {
    std::optional<int>& held = m_sessions.at(*state.code).connections[slot(state.role)];
    if (held == number) held.reset();
  }
  std::optional<int>& current = session.connections[slot(role)];
  if (current && *current != number) {
    // The latest connection wins: the earlier one is closed, and its
    // channel of this role ends here, so that nothing it still sends is
    // relayed.
    const int earlier = *current;
    // Only a channel of the earlier connection is ended. It must go before the new channels are
    // bound, so that none of them is paired with what was left behind.
    if (const std::optional<end> channel = session.channels[slot(role)];
        channel && channel->first == earlier)
      retire(context, *channel);
    connection_state& old = connection(earlier);
    // Without a code, the earlier connection can no longer close the session, and a channel it
    // still opens is not bound to it.
    old.code.reset();
    cut_now(earlier);
  }
  current = number;
  state.code = session.identity.code;
  state.role = role;
  // Its channels without a role take this one, the latest last.
  std::vector<std::pair<std::uint64_t, end>> waiting;
  // Channels joined by the pair() knob have a partner but no code and are passed over, as are
  // retired ones.
  for (const auto& [channel, each] : m_channels)
    if (channel.first == number && !each.code && !each.partner && !each.retired)
      waiting.emplace_back(each.order, channel);
  // The map is ordered by connection and channel number, so the order of opening has to be
  // restored. With channels opened as 4th and 7th, the 4th is bound first and then retired when
  // the 7th takes its place.
  std::sort(waiting.begin(), waiting.end());
  for (const auto& [order, channel] : waiting) bind(context, channel, session, role);
}

void relay_sessions::bind(const mux_service_context& context, end channel, session_state& session,
                          session_role role) {
  std::optional<end>& current = session.channels[slot(role)];
  // The old channel is retired while it is still in the slot, so its "unpaired" event names it and
  // the slot is empty again before the new one goes in.
  if (current && *current != channel) retire(context, *current);
  channel_state& state = m_channels.at(channel);
  state.code = session.identity.code;
  state.role = role;
  current = channel;
  try_pair(context, session);
}

void relay_sessions::try_pair(const mux_service_context& context, session_state& session) {
  const std::optional<end> desk = session.channels[slot(session_role::desk)];
  const std::optional<end> client = session.channels[slot(session_role::client)];
  if (!desk || !client) return;
  // A side that already has a partner is left alone, whether the session or the pair() knob gave
  // it that partner.
  if (m_channels.at(*desk).partner || m_channels.at(*client).partner) return;
  link(*desk, *client);
  // Comes after link(), so the buffered bytes have been handed over by the time the event is sent.
  event(context, "paired", session.identity.code, session);
}

void relay_sessions::link(end a, end b) {
  channel_state& first = m_channels.at(a);
  channel_state& second = m_channels.at(b);
  // Both partners are set before anything is delivered. The caller holds the lock throughout, so
  // newly received bytes cannot overtake the buffered ones.
  first.partner = b;
  second.partner = a;
  // std::exchange() empties the buffer as it hands over the bytes; the temporary string lives
  // until deliver() returns.
  deliver(a, b, std::exchange(first.buffered, {}));
  deliver(b, a, std::exchange(second.buffered, {}));
}

// Calls itself once for the partner. Both partner links are cleared before that call, so it does
// not come back here, and it sends no second "unpaired" event.
void relay_sessions::retire(const mux_service_context& context, end channel) {
  channel_state& state = m_channels.at(channel);
  if (state.retired) return;
  // Set first: received() drops later bytes, and a second call returns at once.
  state.retired = true;
  state.buffered.clear();
  if (state.code) {
    session_state& session = m_sessions.at(*state.code);
    // Sent while both slots are still filled, so the event can name both ends.
    if (state.partner) event(context, "unpaired", *state.code, session);
    std::optional<end>& held = session.channels[slot(state.role)];
    // The slot is cleared only if it still names this channel, so another channel's place is not
    // lost.
    if (held == channel) held.reset();
  }
  if (const std::optional<end> partner = std::exchange(state.partner, std::nullopt)) {
    m_channels.at(*partner).partner.reset();
    retire(context, *partner);
  }
  if (const std::shared_ptr<mux_channel> handle = state.channel.lock()) handle->close();
}

void relay_sessions::opened(const mux_service_context& context,
                            const std::shared_ptr<mux_channel>& channel) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const end self{context.connection, channel->number()};
  channel_state& state = m_channels[self];
  state.channel = channel;
  state.order = ++m_opened;
  const connection_state& owner = connection(context.connection);
  // On a connection without a role the channel stays unbound and buffers until take_role() finds
  // it.
  if (owner.code) bind(context, self, m_sessions.at(*owner.code), owner.role);
}

void relay_sessions::received(const mux_service_context& context, long long number,
                              mux_channel& channel, std::string_view bytes) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const end self{context.connection, number};
  channel_state& state = m_channels.at(self);
  if (state.retired || connection(context.connection).cut) return;
  if (state.partner) {
    deliver(self, *state.partner, bytes);
    return;
  }
  // Exactly max_buffered still fits: 1048000 bytes held plus 576 make 1048576 and are kept, while
  // 577 more end the channel.
  if (state.buffered.size() + bytes.size() > max_buffered) {
    // The refusal first: once retired, the channel is closed without it.
    channel.fail("more than 1 MiB before pairing");
    retire(context, self);
    return;
  }
  state.buffered.append(bytes);
}

void relay_sessions::closed(const mux_service_context& context, long long number) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const end self{context.connection, number};
  // Nothing to undo for a channel that has no entry.
  if (m_channels.count(self) == 0) return;
  retire(context, self);
  // After retire(), which looks the entry up and unhooks the partner and the session slot.
  m_channels.erase(self);
}

// Passes bytes from one paired channel to the other in this order: limit them by the cuts, shorten
// them if asked, send, count, charge the cuts, then apply back-pressure.
void relay_sessions::deliver(end from, end to, std::string_view bytes) {
  if (bytes.empty()) return;
  connection_state& source = connection(from.first);
  connection_state& target = connection(to.first);
  if (source.cut || target.cut) return;
  std::size_t count = bytes.size();
  // The smaller allowance wins. With 10 bytes left on the source and 4 on the target, a piece of
  // 25 is limited to 4; afterwards the source has 6 left and the target is cut.
  for (const connection_state* each : {&source, &target})
    if (each->cut_left) count = static_cast<std::size_t>(std::min<std::uint64_t>(count, *each->cut_left));
  const std::string_view piece = bytes.substr(0, count);
  channel_state& receiver = m_channels.at(to);
  const std::shared_ptr<mux_channel> partner = receiver.channel.lock();
  std::string_view sent = piece;
  // Applies to one piece only. Keeping 3 of a 10-byte piece sends 3 and drops 7, and the next
  // piece goes through whole.
  if (receiver.truncate_next && !piece.empty()) {
    sent = piece.substr(0, std::min(piece.size(), *receiver.truncate_next));
    receiver.truncate_next.reset();
  }
  if (partner && !sent.empty()) {
    if (target.one_byte_frames)
      for (std::size_t at = 0; at < sent.size(); ++at) partner->send(sent.substr(at, 1));
    else
      partner->send(sent);
  }
  // Counts the piece before truncation, so both totals grow by 10 in that case although 3 bytes
  // were sent.
  m_channels.at(from).relayed_from += count;
  m_channels.at(to).relayed_to += count;
  for (const int number : {from.first, to.first}) {
    connection_state& each = connection(number);
    if (!each.cut_left) continue;
    *each.cut_left -= std::min<std::uint64_t>(*each.cut_left, count);
    if (*each.cut_left == 0) cut_now(number);
    // When both channels are on one connection, its allowance is charged once, not twice.
    if (from.first == to.first) break;
  }
  // Back-pressure: the sender's connection is not read again until the
  // partner's connection has written enough of what it holds. The hold is
  // set before the wait is made, so a wait that is met at once clears it.
  if (!partner || partner->held_bytes() <= max_partner_held) return;
  const std::shared_ptr<connection_control> control = source.control.lock();
  if (!control) return;
  control->hold_reads(connection_control::backpressure, true);
  // The callback keeps only a weak pointer, so a waiting partner does not keep the sender's
  // control alive, and a sender that has gone meanwhile is skipped.
  partner->when_held_at_most(max_partner_held, [weak = std::weak_ptr<connection_control>(control)] {
    if (const std::shared_ptr<connection_control> held = weak.lock())
      held->hold_reads(connection_control::backpressure, false);
  });
}

void relay_sessions::cut_now(int number) {
  connection_state& state = connection(number);
  // The flag stops relaying at once in received() and deliver(), whatever the connection still
  // brings in; the entry itself stays until its last service detaches.
  state.cut = true;
  state.cut_left.reset();
  if (const std::shared_ptr<connection_control> control = state.control.lock()) control->drop();
}

void relay_sessions::event(const mux_service_context& context, const std::string& name,
                           const std::string& code, const session_state& session) const {
  if (!context.events) return;
  // A side without a channel is reported as an empty string.
  const std::optional<end>& desk = session.channels[slot(session_role::desk)];
  const std::optional<end>& client = session.channels[slot(session_role::client)];
  context.events(name, {{"code", code},
                        {"desk", desk ? end_text(*desk) : ""},
                        {"client", client ? end_text(*client) : ""}});
}

// Works across sessions and needs none. It goes straight to link(), so no "paired" event is sent.
bool relay_sessions::pair(end a, end b) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto first = m_channels.find(a);
  const auto second = m_channels.find(b);
  if (a == b || first == m_channels.end() || second == m_channels.end() ||
      first->second.partner || second->second.partner || first->second.retired ||
      second->second.retired)
    return false;
  link(a, b);
  return true;
}

bool relay_sessions::cut(int number, std::uint64_t bytes) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_connections.find(number);
  if (found == m_connections.end()) return false;
  // An allowance of 0 would only take effect at the next delivery, so this case cuts directly.
  if (bytes == 0)
    cut_now(number);
  else
    found->second.cut_left = bytes;
  return true;
}

bool relay_sessions::drop(const std::string& code, session_role role) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_sessions.find(code);
  if (found == m_sessions.end() || !found->second.connections[slot(role)]) return false;
  // The role is not freed here; that happens in detach() or when another connection takes it.
  cut_now(*found->second.connections[slot(role)]);
  return true;
}

// The pointer leads into m_channels and may be used only while the lock is held.
relay_sessions::channel_state* relay_sessions::paired_channel(const std::string& code, session_role role) {
  const auto found = m_sessions.find(code);
  if (found == m_sessions.end() || !found->second.channels[slot(role)]) return nullptr;
  channel_state& state = m_channels.at(*found->second.channels[slot(role)]);
  if (!state.partner || state.retired) return nullptr;
  return &state;
}

bool relay_sessions::inject(const std::string& code, session_role role, std::string_view bytes) {
  std::lock_guard<std::mutex> hold(m_mutex);
  channel_state* const state = paired_channel(code, role);
  if (!state) return false;
  const std::shared_ptr<mux_channel> channel = state->channel.lock();
  if (!channel) return false;
  // Goes around deliver(), so cut allowances, truncation, one-byte frames and back-pressure do not
  // apply. Only this channel's total grows; the partner's relayed_from does not.
  channel->send(bytes);
  state->relayed_to += bytes.size();
  return true;
}

bool relay_sessions::truncate_next(const std::string& code, session_role role, std::size_t keep) {
  std::lock_guard<std::mutex> hold(m_mutex);
  channel_state* const state = paired_channel(code, role);
  if (!state) return false;
  // Replaces a truncation still waiting. Keeping 0 drops the whole next piece.
  state->truncate_next = keep;
  return true;
}

bool relay_sessions::set_paused(const std::string& code, session_role role, bool paused) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_sessions.find(code);
  if (found == m_sessions.end() || !found->second.connections[slot(role)]) return false;
  const std::shared_ptr<connection_control> control =
      connection(*found->second.connections[slot(role)]).control.lock();
  if (!control) return false;
  // Uses its own reason, not the one deliver() sets and clears for back-pressure.
  control->hold_reads(connection_control::paused, paused);
  return true;
}

bool relay_sessions::set_one_byte_frames(int number, bool on) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_connections.find(number);
  if (found == m_connections.end()) return false;
  found->second.one_byte_frames = on;
  return true;
}

// A copy taken under the lock. Without a channel in the slot, only the connection number is filled
// in and the rest keeps its defaults.
std::optional<relay_sessions::side> relay_sessions::side_of(const std::string& code,
                                                            session_role role) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_sessions.find(code);
  if (found == m_sessions.end() || !found->second.connections[slot(role)]) return std::nullopt;
  side seen;
  seen.connection = *found->second.connections[slot(role)];
  if (const std::optional<end>& channel = found->second.channels[slot(role)]) {
    const channel_state& state = m_channels.at(*channel);
    seen.channel = channel->second;
    seen.paired = state.partner.has_value();
    seen.relayed_from = state.relayed_from;
    seen.relayed_to = state.relayed_to;
    // A channel object that is already gone leaves held at 0.
    if (const std::shared_ptr<mux_channel> handle = state.channel.lock())
      seen.held = handle->held_bytes();
  }
  return seen;
}

}  // namespace standin
