/*
 * Converts control messages to and from vopa_packet buffers. Fields come out of a packet in the
 * reverse of the order they were pushed. decode relies on this: it pops the command first, and the
 * command then decides which fields are popped after it. The builders push their fields and finish
 * with the command.
 */
#include "mux/mux_control.h"

#include "packet/packet.h"

namespace vopa {
namespace {

struct command_name {
  const char* name;
  mux_control::kind type;
};

constexpr command_name received_commands[] = {
    {"channel-closed", mux_control::kind::channel_closed},
    {"channel-error", mux_control::kind::channel_error},
    {"pong", mux_control::kind::pong},
    {"pong-stealth", mux_control::kind::pong_stealth},
    {"connection-keys", mux_control::kind::connection_keys},
    {"connection-keys-cached", mux_control::kind::connection_keys_cached},
};

}  // namespace

// Works on a copy, so message keeps its fields; a command missing from the table leaves type at
// kind::other.
mux_control mux_control::decode(const netbuf& message) {
  netbuf rest(message);
  mux_control m;
  vopa_packet<std::string>::pop(rest, m.command);
  for (const command_name& c : received_commands) {
    if (m.command == c.name) m.type = c.type;
  }
  switch (m.type) {
    case kind::channel_closed:
      vopa_packet<long long>::pop(rest, m.channel);
      break;
    case kind::channel_error:
      // The fields were pushed as text, channel, command, so channel has to be popped before text.
      vopa_packet<long long>::pop(rest, m.channel);
      vopa_packet<std::string>::pop(rest, m.text);
      break;
    case kind::pong:
    case kind::connection_keys:
      vopa_packet<netbuf>::pop(rest, m.payload);
      break;
    case kind::pong_stealth:
    case kind::connection_keys_cached:
    case kind::other:
      break;
  }
  return m;
}

netbuf mux_control::open(bool tls, const std::string& service, long long channel) {
  netbuf m;
  vopa_packet<bool>::push(m, tls);
  vopa_packet<std::string>::push(m, service);
  vopa_packet<long long>::push(m, channel);
  vopa_packet<const char*>::push(m, "open");
  return m;
}

netbuf mux_control::ping(const netbuf& payload) {
  netbuf m;
  vopa_packet<netbuf>::push(m, payload);
  vopa_packet<const char*>::push(m, "ping");
  return m;
}

netbuf mux_control::connection_keys(const std::string& key_hash) {
  netbuf m;
  vopa_packet<std::string>::push(m, key_hash);
  vopa_packet<const char*>::push(m, "connection-keys");
  return m;
}

netbuf mux_control::ping_stealth() {
  netbuf m;
  vopa_packet<const char*>::push(m, "ping-stealth");
  return m;
}

}  // namespace vopa
