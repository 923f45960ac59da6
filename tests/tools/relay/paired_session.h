/*
 * Brings a session up to the paired state in its constructor: a desk connects and creates it, a
 * client joins with what the desk made, each opens its own channel, and the relay's "paired" event
 * ends the wait, after which callers pick an end by role.
 */
#pragma once

#include <memory>

#include "tests/tools/relay/session_relay.h"

namespace relay_test {

using standin::session_role;

// A session with its desk and client paired on one channel each.
class paired_session {
 public:
  static constexpr long long desk_channel = 3;
  static constexpr long long client_channel = 5;

  // The desk must be the first connection this relay numbers and the client the second, otherwise
  // the expected "1:3" and "2:5" and connection() do not hold.
  explicit paired_session(session_relay& relay) {
    desk = relay.peer();
    made = desk->create_session();
    desk->open_session_channel(desk_channel);
    client = relay.peer();
    EXPECT_TRUE(client->join(made));
    client->open_session_channel(client_channel);
    EXPECT_TRUE(relay.wait_event("paired", [&](const standin::relay_event& e) {
      return e.field("code") == made.code && e.field("desk") == "1:3" && e.field("client") == "2:5";
    }));
  }

  session_peer& side(session_role role) { return role == session_role::desk ? *desk : *client; }
  session_peer& other(session_role role) { return role == session_role::desk ? *client : *desk; }
  static long long channel(session_role role) {
    return role == session_role::desk ? desk_channel : client_channel;
  }
  static long long other_channel(session_role role) {
    return role == session_role::desk ? client_channel : desk_channel;
  }
  // The relay's number of that side's connection: the desk connects first.
  static int connection(session_role role) { return role == session_role::desk ? 1 : 2; }

  std::unique_ptr<session_peer> desk;
  std::unique_ptr<session_peer> client;
  session_made made;
};

}  // namespace relay_test
