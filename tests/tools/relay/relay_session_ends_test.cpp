// The end of a session at the relay: a close call from either end sends
// both ends "close_connection", forgets the session and closes both
// connections after the close delay (on a held timer here); and the results
// an end posts afterwards, taken only after an "id" of a known session. In
// process and through the program.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "support/test_files.h"
#include "tests/tools/relay/paired_session.h"
#include "tests/tools/relay/session_relay.h"
#include "tests/tools/relay/standin_process.h"
#include "tools/relay/qormsg_hub.h"

namespace {

using namespace std::chrono_literals;
using relay_test::paired_session;
using relay_test::session_made;
using relay_test::session_peer;
using relay_test::session_relay;
using standin::session_role;
namespace wire = relay_test::wire;

constexpr int rpc = session_peer::rpc_channel;
constexpr long long qormsg = 3;  // the results connection's "QORMSG" channel
const session_role both_roles[] = {session_role::desk, session_role::client};

// The payload of the next call the relay makes on the peer's control
// channel: the length line, then the call's number, a line feed and the
// payload. "(none)" when nothing comes.
std::string next_relay_call(session_peer& peer) {
  std::string length;
  for (std::string byte; (byte = peer.take(rpc, 1)) != "\n"; length += byte)
    if (byte.empty() || length.size() > 9) return "(none)";
  const std::string body = peer.take(rpc, std::stoul(length));
  const std::size_t feed = body.find('\n');
  return feed == std::string::npos ? "(none)" : body.substr(feed + 1);
}

std::string by_code(const session_made& made) {
  return wire::call(51, wire::text(made.code) + wire::text("") + wire::text(""));
}
std::string by_key(const session_made& made) {
  return wire::call(51, wire::text("") + wire::text(made.sid) + wire::text(made.key));
}
std::string as_client(const session_made& made) {
  return wire::call(57, wire::text("") + wire::text(made.sid) + wire::text(made.key));
}
const std::string no_session = wire::error(16, "no such session");
const std::string must_login = wire::flag(false) + wire::number(3);

TEST(SessionEnds, ACloseCallFromEitherEndEndsTheSessionForBoth) {
  for (const session_role closing : both_roles) {
    SCOPED_TRACE(standin::role_name(closing));
    session_relay relay;
    paired_session session(relay);
    EXPECT_EQ(session.side(closing).call(wire::call(41)), wire::done());
    for (const session_role told : both_roles)
      EXPECT_EQ(next_relay_call(session.side(told)), "close_connection")
          << standin::role_name(told);
    const auto ended = relay.wait_event("session_end");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->json(), R"({"event":"session_end","conn":)" +
                                 std::to_string(paired_session::connection(closing)) +
                                 R"(,"code":")" + session.made.code + R"(","by":")" +
                                 standin::role_name(closing) + R"("})");

    // Forgotten: neither its code nor its id and keys find it.
    const std::unique_ptr<session_peer> other = relay.peer();
    EXPECT_EQ(other->call(by_code(session.made)), no_session);
    EXPECT_EQ(other->call(by_key(session.made)), no_session);
    EXPECT_EQ(other->call(as_client(session.made)), no_session);
    EXPECT_FALSE(other->continue_as_desk(session.made));
    // The other end's own close afterwards finds nothing more to end.
    EXPECT_EQ(session.other(closing).call(wire::call(41)), wire::done());
    EXPECT_EQ(relay.timer.delays(), std::vector<std::chrono::milliseconds>{5000ms});

    // Until the delay has passed both connections stay, and so does the
    // pairing of their channels.
    session.desk->send(paired_session::desk_channel, "late");
    EXPECT_EQ(session.client->take(paired_session::client_channel, 4), "late");
    EXPECT_EQ(session.client->call(wire::call(10)), must_login);
    relay.timer.run_all();
    for (const session_role side : both_roles) {
      EXPECT_TRUE(session.side(side).sees_close()) << standin::role_name(side);
      EXPECT_TRUE(relay.wait_event("closed", [&](const standin::relay_event& e) {
        return e.connection == paired_session::connection(side) && e.field("reason") == "dropped";
      }));
    }
    EXPECT_EQ(other->call(wire::call(10)), must_login) << "a connection of no role is left alone";
    int ends = 0;
    for (const standin::relay_event& e : relay.events.events()) ends += e.name == "session_end";
    EXPECT_EQ(ends, 1);
  }
}

// A close that the relay does not take, or that comes from no session's
// end, ends nothing: no command goes out and no connection is to close.
TEST(SessionEnds, OnlyATakenCloseOfASessionsEndEndsIt) {
  const struct {
    const char* name;
    std::function<void(session_relay&)> arm;
    bool from_a_stranger;
    std::optional<std::string> reply;  // none: the close is not answered
  } cases[] = {
      {"a hung close", [](session_relay& r) { r.hooks.hang(41); }, false, std::nullopt},
      {"a failed close", [](session_relay& r) { r.hooks.fail(41, 2, "not now"); }, false,
       wire::error(2, "not now")},
      {"a close of no session", nullptr, true, wire::done()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_relay relay;
    paired_session session(relay);
    const std::unique_ptr<session_peer> stranger = relay.peer();
    if (c.arm) c.arm(relay);
    session_peer& closing = c.from_a_stranger ? *stranger : *session.desk;
    const std::string id = closing.start_call(wire::call(41));
    if (c.reply) {
      EXPECT_EQ(qor_test::hex(closing.reply_to(id)), qor_test::hex(*c.reply));
    }
    // A relay call sent to an end would come before these replies.
    for (const session_role side : both_roles)
      EXPECT_EQ(session.side(side).call(wire::call(10)), must_login) << standin::role_name(side);
    EXPECT_TRUE(relay.timer.delays().empty());
    EXPECT_NE(stranger->call(by_key(session.made)), no_session);
    session.desk->send(paired_session::desk_channel, "on");
    EXPECT_EQ(session.client->take(paired_session::client_channel, 2), "on");
  }
}

// Posting results after the end, on a connection of their own, as an end
// does it: "id", "software_type", then each result as "message", each
// confirmed by call 10.
class PostedResults : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::unique_ptr<session_peer> desk = relay.peer();
    closed = desk->create_session();
    EXPECT_EQ(desk->call(wire::call(41)), wire::done());
    ASSERT_TRUE(relay.wait_event("session_end"));
    open = live_desk->create_session();
  }

  // A new connection that opens "QORMSG" and sends the named messages.
  std::unique_ptr<session_peer> poster(
      const std::vector<std::pair<std::string, std::string>>& messages) {
    std::unique_ptr<session_peer> peer = relay.peer();
    peer->open("QORMSG", qormsg, true);
    for (const auto& [name, arguments] : messages)
      peer->client().send_secure(qormsg, standin::qormsg_hub::encode(name, arguments));
    return peer;
  }

  std::vector<std::string> results_told() const {
    std::vector<std::string> told;
    for (const standin::relay_event& e : relay.events.events())
      if (e.name == "results") told.push_back(e.json());
    return told;
  }

  session_relay relay;
  session_made closed;
  std::unique_ptr<session_peer> live_desk = relay.peer();
  session_made open;
};

std::string id_of(const std::string& sid, const std::string& key) {
  return wire::text(sid) + wire::text(key);
}
std::string result(const std::string& name) {
  return wire::text(name) + wire::map({{"CHAT_TRANSCRIPT", "<b>hi</b>"}, {"rating", "5"}});
}

TEST_F(PostedResults, AreTakenOnlyAfterTheIdOfAKnownSession) {
  const std::string other_key(32, '0');
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> messages;
    std::string reply;         // to the first call 10
    const session_made* told;  // the session a result was told for, if any
  } cases[] = {
      {"a closed session's id",
       {{"id", id_of(closed.sid, closed.key)},
        {"software_type", wire::text("client")},
        {"message", result("survey")}},
       must_login,
       &closed},
      {"an open session's id",
       {{"id", id_of(open.sid, open.key)}, {"message", result("survey")}},
       must_login,
       &open},
      {"a wrong key",
       {{"id", id_of(closed.sid, other_key)}, {"message", result("survey")}},
       no_session,
       nullptr},
      {"the desk's key for the key",
       {{"id", id_of(closed.sid, closed.desk_key)}, {"message", result("survey")}},
       no_session,
       nullptr},
      {"an unknown id",
       {{"id", id_of(other_key, closed.key)}, {"message", result("survey")}},
       no_session,
       nullptr},
      {"no id",
       {{"software_type", wire::text("desk")}, {"message", result("survey")}},
       no_session,
       nullptr},
      {"a right id undone by a wrong one",
       {{"id", id_of(closed.sid, closed.key)},
        {"id", id_of(closed.sid, other_key)},
        {"message", result("survey")}},
       no_session,
       nullptr},
      {"an id too short to read",
       {{"id", wire::text(closed.sid)}, {"message", result("survey")}},
       no_session,
       nullptr},
      {"an unreadable result",
       {{"id", id_of(closed.sid, closed.key)}, {"message", wire::text("survey")}},
       wire::error(1, "unreadable result"),
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = results_told().size();
    const std::unique_ptr<session_peer> peer = poster(c.messages);
    EXPECT_EQ(qor_test::hex(peer->call(wire::call(10))), qor_test::hex(c.reply));
    // A refusal is told once; the next confirmation is the call's own.
    EXPECT_EQ(peer->call(wire::call(10)), must_login);
    const std::vector<std::string> told = results_told();
    ASSERT_EQ(told.size(), before + (c.told ? 1 : 0));
    if (c.told) {
      EXPECT_EQ(told.back(), R"({"event":"results","conn":)" + std::to_string(3 + (&c - cases)) +
                                 R"(,"sid":")" + c.told->sid + R"(","name":"survey"})");
    }
  }
}

// Each result of a named connection is told, in the order sent.
TEST_F(PostedResults, EachResultIsToldInTheOrderSent) {
  const std::unique_ptr<session_peer> peer = poster({{"id", id_of(closed.sid, closed.key)}});
  for (const char* name : {"desk_chat", "survey", "client_chat"}) {
    peer->client().send_secure(qormsg, standin::qormsg_hub::encode("message", result(name)));
    EXPECT_EQ(peer->call(wire::call(10)), must_login);
  }
  std::vector<std::string> names;
  for (const standin::relay_event& e : relay.events.events())
    if (e.name == "results") names.push_back(e.field("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"desk_chat", "survey", "client_chat"}));
}

TEST(ResultForms, ReadFromTheEnd) {
  using standin::results_intake;
  const auto id = results_intake::read_id("ignored" + wire::text("s1") + wire::text("k1"));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->sid, "s1");
  EXPECT_EQ(id->key, "k1");
  const auto got =
      results_intake::read_result(wire::text("survey") + wire::map({{"a", "1"}, {"b", ""}}));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "survey");
  EXPECT_EQ(got->values, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
  for (const std::string& bad : {std::string(), wire::text("k1"), std::string("\x05\x01", 2)})
    EXPECT_FALSE(results_intake::read_id(bad)) << qor_test::hex(bad);
  for (const std::string& bad : {std::string(), wire::map({{"a", "1"}}),
                                 wire::text("x") + wire::text("a") + wire::number(1)})
    EXPECT_FALSE(results_intake::read_result(bad)) << qor_test::hex(bad);
}

// The program: the end with its close delay set short on the command line,
// then results posted for the closed session.
TEST(RelayProgramSessionEnds, EndTheSessionAndTakeItsResults) {
  relay_test::standin_process relay(QOR_RELAY_PROGRAM, {"--session-close-delay", "300"});
  const std::string ca = qor_test::read_file(relay.state_folder() + "/ca.crt");
  session_peer desk(relay.port(), ca);
  const session_made made = desk.create_session();
  session_peer client(relay.port(), ca);
  ASSERT_TRUE(client.join(made));
  EXPECT_EQ(client.call(wire::call(41)), wire::done());
  for (session_peer* side : {&desk, &client}) EXPECT_EQ(next_relay_call(*side), "close_connection");
  ASSERT_TRUE(relay.wait_for([&](const auto& e) {
    return e.name == "session_end" && e.connection == 2 && e.field("code") == made.code &&
           e.field("by") == "client";
  }));
  for (const int connection : {1, 2})
    EXPECT_TRUE(relay.wait_for([&](const auto& e) {
      return e.name == "closed" && e.connection == connection && e.field("reason") == "dropped";
    })) << connection;
  EXPECT_TRUE(desk.sees_close());

  session_peer poster(relay.port(), ca);
  poster.open("QORMSG", qormsg, true);
  poster.client().send_secure(qormsg, standin::qormsg_hub::encode("id", id_of(made.sid, made.key)));
  poster.client().send_secure(qormsg, standin::qormsg_hub::encode("message", result("survey")));
  EXPECT_EQ(poster.call(wire::call(10)), must_login);
  const auto told = relay.wait_for([](const auto& e) { return e.name == "results"; });
  ASSERT_TRUE(told);
  EXPECT_EQ(told->line,
            R"({"event":"results","conn":3,"sid":")" + made.sid + R"(","name":"survey"})");

  ASSERT_TRUE(relay.command("set session-close-delay soon"));
  EXPECT_TRUE(relay.wait_for([](const auto& e) {
    return e.name == "error" && e.field("message") == "session-close-delay takes milliseconds";
  }));
}

}  // namespace
