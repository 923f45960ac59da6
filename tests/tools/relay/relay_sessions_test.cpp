// The relay's sessions: "QORT2" channels paired by the role of their
// connections, the latest of a role winning, what ends a pairing, the
// bounds on what the relay holds, and the knobs that cut, drop, pause and
// re-chunk a side, and a side carried by an RQ stream across its cut.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/relay/paired_session.h"
#include "tests/tools/relay/rq_test_client.h"
#include "tests/tools/relay/session_relay.h"
#include "tools/relay/connection_control.h"

namespace {

using relay_test::paired_session;
using relay_test::session_made;
using relay_test::session_peer;
using relay_test::session_relay;
using relay_test::wait_until;
using standin::session_role;
namespace wire = relay_test::wire;

// Bytes that show where they were cut from.
std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  unsigned state = seed;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 23);
  }
  return bytes;
}

const session_role both_roles[] = {session_role::desk, session_role::client};

TEST(RelaySessions, PairsTheDeskAndClientChannelsOfASession) {
  session_relay relay;
  auto desk = relay.peer();
  const session_made made = desk->create_session();
  const auto created = relay.wait_event("session_created");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->connection, 1);
  EXPECT_EQ(created->json(), R"({"event":"session_created","conn":1,"code":")" + made.code +
                                 R"(","sid":")" + made.sid + R"("})");
  desk->open_session_channel(3);
  desk->send(3, "early");  // kept until the client is there
  auto client = relay.peer();
  ASSERT_TRUE(client->join(made));
  client->open_session_channel(5);
  EXPECT_EQ(client->take(5, 5), "early");
  const std::string big = pattern(300000);
  desk->send(3, big);
  EXPECT_TRUE(client->take(5, big.size()) == big);
  client->send(5, std::string("\x17\x03\x03", 3));
  EXPECT_EQ(desk->take(3, 3), std::string("\x17\x03\x03", 3));
  const auto paired = relay.wait_event("paired");
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->json(), R"({"event":"paired","conn":2,"code":")" + made.code +
                                R"(","desk":"1:3","client":"2:5"})");
}

// A connection that opens its channel before it has a role gets paired
// once the role comes.
TEST(RelaySessions, AChannelOpenedBeforeTheRoleTakesItLater) {
  session_relay relay;
  auto desk = relay.peer();
  desk->open_session_channel(3);
  desk->send(3, "before");
  const session_made made = desk->create_session();
  auto client = relay.peer();
  client->open_session_channel(4);
  ASSERT_TRUE(client->join(made));
  EXPECT_EQ(client->take(4, 6), "before");
}

TEST(RelaySessions, TheLatestDeskWinsAndTheEarlierIsClosed) {
  session_relay relay;
  paired_session session(relay);
  session.desk->send(3, "one");
  EXPECT_EQ(session.client->take(5, 3), "one");

  auto desk = relay.peer();
  ASSERT_TRUE(desk->continue_as_desk(session.made));
  EXPECT_TRUE(session.desk->sees_close());
  EXPECT_EQ(session.client->control_for(5), "channel-closed");
  EXPECT_TRUE(relay.wait_event("unpaired", [&](const standin::relay_event& e) {
    return e.field("desk") == "1:3" && e.field("client") == "2:5";
  }));
  // Both come back with new channels, the client on the same connection.
  desk->open_session_channel(3);
  session.client->open_session_channel(6);
  ASSERT_TRUE(relay.wait_event("paired", [](const standin::relay_event& e) {
    return e.field("desk") == "3:3" && e.field("client") == "2:6";
  }));
  desk->send(3, "two");
  EXPECT_EQ(session.client->take(6, 3), "two");
  session.client->send(6, "back");
  EXPECT_EQ(desk->take(3, 4), "back");
}

TEST(RelaySessions, NoByteOfAnOldPairingReachesANewOne) {
  session_relay relay;
  // Kept for a desk that is then replaced.
  auto first = relay.peer();
  const session_made made = first->create_session();
  first->open_session_channel(3);
  first->send(3, "stale desk bytes");
  auto desk = relay.peer();
  ASSERT_TRUE(desk->continue_as_desk(made));
  EXPECT_TRUE(first->sees_close());
  desk->open_session_channel(3);
  desk->send(3, "fresh");
  auto client = relay.peer();
  ASSERT_TRUE(client->join(made));
  client->open_session_channel(3);
  desk->send(3, "more");
  EXPECT_EQ(client->take(3, 9), "freshmore");

  // A client's newer channel replaces its older one, whose pairing ends:
  // what the older one sent unread, or sends later, goes nowhere.
  client->send(3, "c1");
  EXPECT_EQ(desk->take(3, 2), "c1");
  client->open_session_channel(7);
  EXPECT_EQ(client->control_for(3), "channel-closed");
  EXPECT_EQ(desk->control_for(3), "channel-closed");
  client->send(3, "late");
  client->send(7, "kept");
  desk->open_session_channel(4);
  EXPECT_EQ(desk->take(4, 4), "kept");
  desk->send(4, "new");
  EXPECT_EQ(client->take(7, 3), "new");
  client->send(7, "end");
  EXPECT_EQ(desk->take(4, 3), "end");
}

TEST(RelaySessions, ACodeJoinsOnlyWhileNoClientConnectionIsThere) {
  session_relay relay;
  auto desk = relay.peer();
  const session_made made = desk->create_session();
  auto first = relay.peer();
  ASSERT_TRUE(first->join(made));
  const std::string by_code = wire::call(51, wire::text(made.code) + wire::text("") + wire::text(""));
  auto second = relay.peer();
  EXPECT_EQ(second->call(by_code), wire::error(16, "session in use"));
  // A client that knows the id and key comes back, and the earlier client
  // connection is closed.
  ASSERT_TRUE(second->join(made, false));
  EXPECT_TRUE(first->sees_close());
  auto third = relay.peer();
  EXPECT_EQ(third->call(by_code), wire::error(16, "session in use"));
  second.reset();
  ASSERT_TRUE(relay.wait_event("closed", [](const standin::relay_event& e) {
    return e.connection == 3;
  }));
  EXPECT_TRUE(wait_until([&] { return !relay.sessions.side_of(made.code, session_role::client); }));
  EXPECT_TRUE(third->join(made));
}

TEST(RelaySessions, WhenOneSideGoesThePartnerGetsChannelClosed) {
  for (const session_role gone : both_roles) {
    SCOPED_TRACE(standin::role_name(gone));
    session_relay relay;
    paired_session session(relay);
    (gone == session_role::desk ? session.desk : session.client).reset();
    session_peer& kept = session.other(gone);
    EXPECT_EQ(kept.control_for(paired_session::other_channel(gone)), "channel-closed");
    EXPECT_TRUE(relay.wait_event("unpaired"));
    // Only the channel ends: the connection still answers.
    EXPECT_EQ(kept.call(wire::call(10)), wire::flag(false) + wire::number(3));
  }
}

TEST(RelaySessions, AFullPartnerStopsTheSenderBeingRead) {
  session_relay relay;
  paired_session session(relay);
  session.desk->open("QORMSG", 9, true);
  session.client->client().limit_receive_buffer(64 * 1024);
  const std::size_t total = 24 * 1024 * 1024;
  const std::string sent = pattern(total, 7);
  // The client reads nothing while the desk sends.
  std::thread writer([&] {
    for (std::size_t at = 0; at < total; at += 65536)
      session.desk->send(3, sent.substr(at, 65536));
  });
  const std::shared_ptr<standin::connection_control> desk = relay.relay.control(1);
  ASSERT_TRUE(desk);
  EXPECT_TRUE(wait_until([&] {
    return (desk->read_holds() & standin::connection_control::backpressure) != 0 &&
           relay.sessions.side_of(session.made.code, session_role::client)->held >
               standin::relay_sessions::max_partner_held;
  }));
  const auto client = relay.sessions.side_of(session.made.code, session_role::client);
  ASSERT_TRUE(client);
  EXPECT_GT(client->held, standin::relay_sessions::max_partner_held);
  // At most one read of the sender's more, with its frame heads.
  EXPECT_LE(client->held, standin::relay_sessions::max_partner_held + 512 * 1024);
  // Held, the desk's connection is still written but not read.
  const std::uint64_t read = desk->bytes_read();
  ASSERT_TRUE(relay.messages.push(1, "note"));
  EXPECT_EQ(session.desk->take(9, 7), std::string("note\x04\x01\x00", 7));
  EXPECT_EQ(desk->bytes_read(), read);
  EXPECT_LT(read, total);

  const std::string got = session.client->take(5, total);
  writer.join();
  EXPECT_EQ(got.size(), total);
  EXPECT_TRUE(got == sent);
  EXPECT_TRUE(wait_until([&] { return desk->read_holds() == 0; }));
}

TEST(RelaySessions, PauseStopsReadingASideUntilResume) {
  for (const session_role paused : both_roles) {
    SCOPED_TRACE(standin::role_name(paused));
    session_relay relay;
    paired_session session(relay);
    const auto control = relay.relay.control(paired_session::connection(paused));
    ASSERT_TRUE(control);
    ASSERT_TRUE(relay.sessions.set_paused(session.made.code, paused, true));
    const std::uint64_t read = control->bytes_read();
    session.side(paused).send(paired_session::channel(paused), "held back");
    session.other(paused).send(paired_session::other_channel(paused), "ping");
    EXPECT_EQ(session.side(paused).take(paired_session::channel(paused), 4), "ping");
    EXPECT_EQ(control->bytes_read(), read);
    EXPECT_EQ(relay.sessions.side_of(session.made.code, paused)->relayed_from, 0u);
    ASSERT_TRUE(relay.sessions.set_paused(session.made.code, paused, false));
    EXPECT_EQ(session.other(paused).take(paired_session::other_channel(paused), 9), "held back");
  }
  session_relay relay;
  EXPECT_FALSE(relay.sessions.set_paused("123456789", session_role::desk, true));
}

TEST(RelaySessions, CutClosesAConnectionAfterSoManyBytesRelayed) {
  const struct {
    const char* name;
    std::uint64_t after;
    std::string from_client;  // relayed first, and counted
    std::string from_desk;
    std::string reaching_client;
  } cases[] = {
      {"the sender's bytes", 10, "", "0123456789abcdef", "0123456789"},
      {"both ways counted", 10, "wxyz", "0123456789abcdef", "012345"},
      {"at once", 0, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_relay relay;
    paired_session session(relay);
    ASSERT_TRUE(relay.sessions.cut(1, c.after));
    if (!c.from_client.empty()) {
      session.client->send(5, c.from_client);
      EXPECT_EQ(session.desk->take(3, c.from_client.size()), c.from_client);
    }
    if (!c.from_desk.empty()) session.desk->send(3, c.from_desk);
    EXPECT_EQ(session.client->take(5, c.reaching_client.size()), c.reaching_client);
    EXPECT_EQ(session.client->control_for(5), "channel-closed");
    EXPECT_EQ(session.client->pending(5), "");
    EXPECT_TRUE(session.desk->sees_close());
    EXPECT_TRUE(relay.wait_event("closed", [](const standin::relay_event& e) {
      return e.connection == 1 && e.field("reason") == "dropped";
    }));
  }
  session_relay relay;
  EXPECT_FALSE(relay.sessions.cut(1, 5));
}

TEST(RelaySessions, DropClosesTheConnectionOfOneSide) {
  for (const session_role dropped : both_roles) {
    SCOPED_TRACE(standin::role_name(dropped));
    session_relay relay;
    paired_session session(relay);
    ASSERT_TRUE(relay.sessions.drop(session.made.code, dropped));
    EXPECT_TRUE(session.side(dropped).sees_close());
    session_peer& kept = session.other(dropped);
    EXPECT_EQ(kept.control_for(paired_session::other_channel(dropped)), "channel-closed");
    EXPECT_EQ(kept.call(wire::call(10)), wire::flag(false) + wire::number(3));
    EXPECT_TRUE(wait_until([&] { return !relay.sessions.side_of(session.made.code, dropped); }));
    EXPECT_FALSE(relay.sessions.drop(session.made.code, dropped));
  }
}

TEST(RelaySessions, OneByteFramesReChunkWhatAConnectionIsSent) {
  session_relay relay;
  paired_session session(relay);
  ASSERT_TRUE(relay.sessions.set_one_byte_frames(2, true));
  session.desk->send(3, "abcdef");
  EXPECT_EQ(session.client->take(5, 6), "abcdef");
  EXPECT_EQ(session.client->frames(5), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  // The other way is left as it is.
  session.client->send(5, "xyz");
  EXPECT_EQ(session.desk->take(3, 3), "xyz");
  EXPECT_EQ(session.desk->frames(3), std::vector<std::string>{"xyz"});
  ASSERT_TRUE(relay.sessions.set_one_byte_frames(2, false));
  session.desk->send(3, "ghij");
  EXPECT_EQ(session.client->take(5, 4), "ghij");
  EXPECT_EQ(session.client->frames(5).back(), "ghij");
  EXPECT_FALSE(relay.sessions.set_one_byte_frames(9, true));
}

// Bad input for either side: bytes of the relay's own sent as if from the
// partner, and the next piece towards the side cut short; the channel
// carries on as before afterwards.
TEST(RelaySessions, InjectSendsASideBytesAndTruncatesItsNextPiece) {
  for (const session_role target : both_roles) {
    SCOPED_TRACE(standin::role_name(target));
    session_relay relay;
    paired_session session(relay);
    session_peer& side = session.side(target);
    session_peer& partner = session.other(target);
    const long long channel = paired_session::channel(target);
    const std::string noise = pattern(300, 7);
    ASSERT_TRUE(relay.sessions.inject(session.made.code, target, noise));
    EXPECT_EQ(side.take(channel, noise.size()), noise);
    ASSERT_TRUE(relay.sessions.truncate_next(session.made.code, target, 3));
    partner.send(paired_session::other_channel(target), "abcdef");
    EXPECT_EQ(side.take(channel, 3), "abc");
    partner.send(paired_session::other_channel(target), "ghij");
    EXPECT_EQ(side.take(channel, 4), "ghij");
    // Nothing of a truncation to 0 arrives.
    ASSERT_TRUE(relay.sessions.truncate_next(session.made.code, target, 0));
    partner.send(paired_session::other_channel(target), "lost");
    partner.send(paired_session::other_channel(target), "kept");
    EXPECT_EQ(side.take(channel, 4), "kept");
    EXPECT_FALSE(relay.sessions.inject("999999999", target, "x"));
    EXPECT_FALSE(relay.sessions.truncate_next("999999999", target, 1));
  }
}

// A desk whose MUXV2 session rides an RQ stream keeps its session and its
// pairing when the relay drops the connection under it: the session lives
// on the stream, not on the connection. Such a side has no connection of
// its own to pause.
TEST(RelaySessions, ADeskOnAnRqStreamKeepsItsPairingAcrossACut) {
  session_relay relay;
  relay_test::basic_session_peer<relay_test::rq_mux_test_client> desk(
      relay.relay.port(), qor_test::relay_test_credentials().ca_certificate);
  const session_made made = desk.create_session();
  desk.open_session_channel(3);
  const std::unique_ptr<session_peer> client = relay.peer();
  ASSERT_TRUE(client->join(made));
  client->open_session_channel(5);
  ASSERT_TRUE(relay.wait_event("paired", [&](const standin::relay_event& e) {
    return e.field("code") == made.code && e.field("desk") == "1:3" && e.field("client") == "2:5";
  }));
  desk.send(3, "before");
  EXPECT_EQ(client->take(5, 6), "before");

  ASSERT_TRUE(relay.relay.drop(1));
  ASSERT_TRUE(relay.wait_event("closed", [](const standin::relay_event& e) {
    return e.connection == 1 && e.field("reason") == "dropped";
  }));
  desk.send(3, "while away");
  client->send(5, "ping");
  EXPECT_EQ(desk.take(3, 4), "ping");
  EXPECT_EQ(client->take(5, 10), "while away");
  EXPECT_EQ(desk.client().socket().reconnects, 1);
  EXPECT_TRUE(relay.wait_event("rq", [](const standin::relay_event& e) {
    return e.connection == 3 && e.field("resume") == "1";
  }));
  EXPECT_EQ(client->pending(5), "");
  EXPECT_TRUE(relay.sessions.side_of(made.code, session_role::desk).has_value());
  EXPECT_FALSE(relay.sessions.set_paused(made.code, session_role::desk, true));
  EXPECT_TRUE(relay.sessions.set_paused(made.code, session_role::client, true));
}

}  // namespace
