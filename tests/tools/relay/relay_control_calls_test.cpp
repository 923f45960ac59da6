// The relay's control calls on "QORRPC", byte for byte: logins, making,
// continuing, resolving and joining sessions, and the calls it answers at
// once with nothing to do.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "tests/tools/relay/session_relay.h"
#include "tools/relay/relay_event.h"

namespace {

using relay_test::session_peer;
using relay_test::session_relay;
namespace wire = relay_test::wire;

using identity = relay_test::session_made;

// The results of a new session, in the order the relay pushes them.
std::string created(const identity& made) {
  // Only the code, the id and the two keys vary from session to session; the leading number and
  // the text "standin" are the same each time.
  return wire::results(wire::number(0) + wire::text(made.code) + wire::text(made.sid) +
                       wire::text(made.key) + wire::text("standin") + wire::text(made.desk_key));
}
// The reply to resolving a session, by code or by id and key alike. The last text is empty here; a
// redirect puts its address there.
std::string resolved(const identity& made) {
  return wire::results(wire::text("") + wire::number(0) + wire::text(made.sid) +
                       wire::text(made.key) + wire::text(""));
}
// Groups a code as people write it: "123456789" becomes "123 456 789". A code shorter than six
// characters would make substr throw.
std::string spaced(const std::string& code) {
  return code.substr(0, 3) + " " + code.substr(3, 3) + " " + code.substr(6);
}
// A code that surely differs from the given one: a last digit 9 turns into 1, any other into 9, so
// "123456789" gives "123456789" with its end changed to 1's counterpart only when it was 9. Needs
// nine characters, as it writes index 8.
std::string other_code(std::string code) {
  code[8] = code[8] == '9' ? '1' : '9';
  return code;
}

// One call and its expected reply. Both are functions of the session because its code and keys are
// known only once the relay has made it, after the table is written. An empty reply marks the step
// that makes the session.
struct step {
  const char* name;
  int peer;
  std::function<std::string(const identity&)> request;
  std::function<std::string(const identity&)> reply;
};

// Runs the steps in table order over connections that stay open throughout, so a login or a
// session gained in one step still holds in the later ones. made is filled in by the creating step
// and handed to the steps after it.
void run_steps(session_relay& relay, int peers, const std::vector<step>& steps, identity& made) {
  std::vector<std::unique_ptr<session_peer>> connections;
  // All peers connect before the first step, so their order does not depend on which step uses
  // them first.
  for (int i = 0; i < peers; ++i) connections.push_back(relay.peer());
  for (const step& each : steps) {
    SCOPED_TRACE(each.name);
    // The request is built here and not earlier, so it sees the session as the steps so far have
    // left it. at() throws if a step names a peer beyond the count given.
    const std::string reply = connections.at(each.peer)->call(each.request(made));
    // No expected bytes can be written down for a new session, so its values are read out of the
    // reply. Encoding them again with created then checks all the rest: the order, the constant
    // parts and that nothing follows.
    if (!each.reply) {
      made = relay_test::read_created(reply);
      EXPECT_EQ(qor_test::hex(reply), qor_test::hex(created(made)));
      continue;
    }
    // Compared as hex, so that a mismatch in binary bytes can be read in the test's output.
    EXPECT_EQ(qor_test::hex(reply), qor_test::hex(each.reply(made)));
  }
}

// For requests and replies that do not depend on the session. The bytes are copied into the
// lambda, because the string passed in is often a temporary that is gone before the step runs.
std::function<std::string(const identity&)> fixed(const std::string& bytes) {
  return [bytes](const identity&) { return bytes; };
}

TEST(ControlCalls, AnswerEachCallWithItsExactReply) {
  session_relay relay;
  // Empty until the "create" step; a step that uses its fields has to stand after that one.
  identity made;
  // The relay here has no users list, so any name and password are taken.
  const std::string login = wire::call(33, wire::text("operator") + wire::text("any password"));
  // The peers keep their parts: 0 logs in and creates the session, 1 continues it as the desk, 2
  // joins as the client, and 3 comes later to find the code in use and to resume the session. The
  // order of the rows matters, since what a call answers depends on the calls before it.
  const std::vector<step> steps = {
      {"unknown call", 0, fixed(wire::call(99)), fixed(qor_test::bytes(
           "75 6e 73 75 70 70 6f 72 74 65 64 20 63 61 6c 6c 20 39 39 13 01 02 01 01 01"))},
      {"must log in", 0, fixed(wire::call(10)), fixed(qor_test::bytes("46 03 01"))},
      {"create without login", 0, fixed(wire::call(56)), fixed(wire::error(14, "log in first"))},
      {"info without login", 0, fixed(wire::call(49)),
       fixed(wire::results(wire::text("username") + wire::text("") + wire::number(1)))},
      {"login, any user", 0, fixed(login), fixed(qor_test::bytes("02 01"))},
      {"create", 0, fixed(wire::call(56)), nullptr},
      {"info of the desk", 0, fixed(wire::call(49)),
       fixed(wire::results(wire::text("username") + wire::text("operator") + wire::number(1)))},
      {"continue, wrong desk key", 1,
       [](const identity& m) {
         // The session's other key, put where the desk key belongs. It gets the same error as a
         // session that does not exist.
         return wire::call(55, wire::number(0) + wire::text(m.key) + wire::text(m.sid));
       },
       fixed(wire::error(16, "no such session"))},
      {"continue without login", 1,
       [](const identity& m) {
         // Peer 1 never logs in; the desk key is enough. From here on it speaks as the desk, which
         // the session transfer rows below build on.
         return wire::call(55, wire::number(0) + wire::text(m.desk_key) + wire::text(m.sid));
       },
       fixed(wire::done())},
      {"resolve by code with blanks", 2,
       [](const identity& m) {
         // The code is sent in groups of three, and the blanks must not keep it from being found.
         return wire::call(51, wire::text(spaced(m.code)) + wire::text("") + wire::text(""));
       },
       resolved},
      {"resolve by id and key", 2,
       [](const identity& m) {
         // With an empty code the session is looked up by its id and key instead.
         return wire::call(51, wire::text("") + wire::text(m.sid) + wire::text(m.key));
       },
       resolved},
      {"resolve an unknown code", 2,
       [](const identity& m) {
         // One digit off the only session there is, so no session can match.
         return wire::call(51, wire::text(other_code(m.code)) + wire::text("") + wire::text(""));
       },
       fixed(wire::error(16, "no such session"))},
      {"resolve by id with the desk key", 2,
       [](const identity& m) {
         // The two keys are not interchangeable: the desk key fails here just as the client's key
         // failed for continuing.
         return wire::call(51, wire::text("") + wire::text(m.sid) + wire::text(m.desk_key));
       },
       fixed(wire::error(16, "no such session"))},
      {"client, wrong key", 2,
       [](const identity& m) {
         // A refused join leaves the connection usable; the next step joins on the same peer with
         // the right key.
         return wire::call(57, wire::text("") + wire::text(m.sid) + wire::text(m.desk_key));
       },
       fixed(wire::error(16, "no such session"))},
      {"client", 2,
       [](const identity& m) {
         // After this the peer is the client, and its info call answers "operator", the name of
         // the desk's login, though it never logged in itself.
         return wire::call(57, wire::text("") + wire::text(m.sid) + wire::text(m.key));
       },
       fixed(wire::results(wire::text("")))},
      {"info of the client", 2, fixed(wire::call(49)),
       fixed(wire::results(wire::text("username") + wire::text("operator") + wire::number(1)))},
      {"the code while a client is there", 3,
       [](const identity& m) {
         // The same code that peer 2 resolved before. The error number is that of an unknown
         // session, and only the text tells the two apart.
         return wire::call(51, wire::text(m.code) + wire::text("") + wire::text(""));
       },
       fixed(wire::error(16, "session in use"))},
      {"configuration report", 2,
       fixed(wire::call(25, wire::flag(true) + wire::flag(false) + wire::number(7615) +
                                wire::number(0))),
       fixed(wire::done())},
      {"language notice", 2, fixed(wire::call(18, wire::text("en"))), fixed(wire::done())},
      {"plug-in list", 2, fixed(wire::call(29)), fixed(qor_test::bytes("00 03 01"))},
      {"mail template", 2, fixed(wire::call(44)),
       fixed(wire::results(wire::text("") + wire::text("") + wire::text("")))},
      {"session transfer of a client: refused", 2, fixed(wire::call(54, wire::flag(false))),
       fixed(wire::results(wire::flag(false) + wire::text("")))},
      {"session transfer of the desk: asked", 1, fixed(wire::call(54, wire::flag(false))),
       [](const identity& m) { return wire::results(wire::flag(false) + wire::text(m.code)); }},
      {"session transfer of the desk: switched on", 1,
       fixed(wire::call(54, wire::number(1) + wire::flag(false))),
       [](const identity& m) { return wire::results(wire::flag(true) + wire::text(m.code)); }},
      {"session transfer of the desk: kept on", 1, fixed(wire::call(54, wire::flag(false))),
       [](const identity& m) { return wire::results(wire::flag(true) + wire::text(m.code)); }},
      {"session transfer to a state that is none", 1,
       fixed(wire::call(54, wire::number(2) + wire::flag(false))),
       fixed(wire::error(2, "no such transfer state"))},
      {"resume without login", 3, [](const identity& m) { return wire::call(50, wire::text(m.sid)); },
       fixed(wire::error(16, "no such session"))},
      {"web login, empty token", 3, fixed(wire::call(39, wire::text(""))),
       fixed(wire::error(8, "no web logins here"))},
      {"web login", 3, fixed(wire::call(39, wire::text("token"))), fixed(wire::done())},
      {"info of a web login", 3, fixed(wire::call(49)),
       fixed(wire::results(wire::text("username") + wire::text("web") + wire::number(1)))},
      {"resume an unknown string", 3, fixed(wire::call(50, wire::text("resume"))),
       fixed(wire::error(16, "no such session"))},
      {"resume by the session id", 3,
       [](const identity& m) { return wire::call(50, wire::text(m.sid)); }, created},
      {"the resumed session's desk", 3, fixed(wire::call(54, wire::flag(false))),
       [](const identity& m) { return wire::results(wire::flag(true) + wire::text(m.code)); }},
      {"arguments missing", 2, fixed(wire::call(51)),
       fixed(wire::error(1, "unreadable arguments of call 51"))},
      {"no number", 2, fixed(""), fixed(wire::error(2, "unsupported call -1"))},
  };
  // Peer 3 shows why the steps must keep their order: resuming with the right session id fails
  // before its web login and succeeds after it, with the reply a new session gets. The transfer
  // state that peer 1 switched on is still on when the resumed desk asks for it.
  run_steps(relay, 4, steps, made);
}

TEST(ControlCalls, WithAUsersListOnlyItsUsersLogIn) {
  standin::relay_sessions::settings settings;
  // The first colon ends the name and the rest of the line is the password, so the first user's
  // password is "s3cret:x" with its colon. The second user has an empty one.
  settings.users = standin::relay_users::parse("operator:s3cret:x\nother:\n");
  session_relay relay(settings);
  identity made;
  const auto login = [](const std::string& user, const std::string& password) {
    return fixed(wire::call(33, wire::text(user) + wire::text(password)));
  };
  // One reply for an unknown user and for a wrong password, so it does not tell which of the two
  // was wrong.
  const std::function<std::string(const identity&)> wrong =
      fixed(wire::error(8, "wrong user name or password"));
  // Logins belong to a connection: peer 0 being logged in does not help peer 1, whose password
  // differs from the right one in the case of one letter and who still may not create a session.
  const std::vector<step> steps = {
      {"wrong password", 0, login("operator", "s3cret"), wrong},
      {"unknown user", 0, login("nobody", "s3cret:x"), wrong},
      {"no login yet", 0, fixed(wire::call(56)), fixed(wire::error(14, "log in first"))},
      {"right password", 0, login("operator", "s3cret:x"), fixed(wire::done())},
      {"a wrong one after it", 1, login("operator", "S3cret:x"), wrong},
      {"and no session for it", 1, fixed(wire::call(56)), fixed(wire::error(14, "log in first"))},
      {"create", 0, fixed(wire::call(56)), nullptr},
      {"empty password", 1, login("other", ""), fixed(wire::done())},
      {"no web logins with a users list", 1, fixed(wire::call(39, wire::text("token"))),
       fixed(wire::error(8, "no web logins here"))},
  };
  run_steps(relay, 2, steps, made);
}

// The void calls: the reports and notices the client sends without waiting,
// and the two that wait only to hear they were taken.
TEST(ControlCalls, VoidCallsAreTakenWhateverTheirArguments) {
  session_relay relay;
  // A fresh connection without login or session, so none of these calls may ask for either.
  const std::unique_ptr<session_peer> peer = relay.peer();
  const struct {
    std::uint64_t number;
    std::string arguments;
  } cases[] = {
      {16, wire::text("4.2.1")},
      {18, wire::text("de")},
      {22, ""},
      {23, ""},
      {24, wire::text("CODE=123+456+789&A=1")},
      {25, wire::flag(true) + wire::flag(false) + wire::number(7615) + wire::number(0)},
      {38, wire::text("")},
      {41, ""},
      {42, ""},
      {43, ""},
      {58, wire::text("features")},
      {59, ""},
      {60, ""},
  };
  // All the calls share one connection, so each must also leave it fit for the next. The number is
  // printed because the replies are all alike.
  for (const auto& c : cases)
    EXPECT_EQ(qor_test::hex(peer->call(wire::call(c.number, c.arguments))),
              qor_test::hex(wire::done()))
        << c.number;
}

// Armed faults are taken by the next call of their number, in the order they
// were armed, and leave the calls after them alone.
TEST(ControlCalls, HooksFailHangAndRedirectTheNextCalls) {
  session_relay relay;
  const std::unique_ptr<session_peer> desk = relay.peer();
  const identity made = desk->create_session();
  const std::unique_ptr<session_peer> client = relay.peer();
  // Two ways to name the same session, used below to show that a redirect armed for its code
  // catches both.
  const std::string by_code = wire::call(51, wire::text(made.code) + wire::text("") + wire::text(""));
  const std::string by_key =
      wire::call(51, wire::text("") + wire::text(made.sid) + wire::text(made.key));
  // With an empty address this is the ordinary reply to resolving the session, which is what the
  // row after the last redirect expects.
  const auto redirected = [&](const std::string& address) {
    return wire::results(wire::text("") + wire::number(0) + wire::text(made.sid) +
                         wire::text(made.key) + wire::text(address));
  };
  // The rows build on each other: one without arm lives on what earlier rows left armed. The
  // redirect armed with a count of 2, for instance, is used once by code and once by id and key,
  // and the third lookup gets no address. A redirect for a code without a session answers with
  // empty id and key instead of an error.
  const struct {
    const char* name;
    std::function<void()> arm;
    std::string request;
    std::string reply;
  } cases[] = {
      {"error with a text", [&] { relay.hooks.fail(10, 8, "not today"); }, wire::call(10),
       wire::error(8, "not today")},
      {"then the call as ever", nullptr, wire::call(10), qor_test::bytes("46 03 01")},
      {"error without a text", [&] { relay.hooks.fail(49, 16, ""); }, wire::call(49),
       wire::number(16) + wire::number(1)},
      {"two armed, the first",
       [&] {
         // Call number, error number, text. Both are armed before the first call, so this row
         // takes the error 2 and the next row finds the error 7 still waiting.
         relay.hooks.fail(23, 2, "first");
         relay.hooks.fail(23, 7, "second");
       },
       wire::call(23), wire::error(2, "first")},
      {"two armed, the second", nullptr, wire::call(23), wire::error(7, "second")},
      {"one call's fault is not another's", [&] { relay.hooks.fail(18, 2, "x"); },
       wire::call(60), wire::done()},
      {"taken by the call it names", nullptr, wire::call(18, wire::text("en")),
       wire::error(2, "x")},
      {"a fault before the arguments are read", [&] { relay.hooks.fail(51, 5, "gone"); },
       wire::call(51), wire::error(5, "gone")},
      {"redirect by code", [&] { relay.hooks.redirect(made.code, "relay2.example:443", 2); },
       by_code, redirected("relay2.example:443")},
      {"redirect by id and key counts for its code", nullptr, by_key,
       redirected("relay2.example:443")},
      {"redirects used up", nullptr, by_code, redirected("")},
      {"a redirect of a code no session has",
       [&] { relay.hooks.redirect("987654321", "127.0.0.2", 1); },
       wire::call(51, wire::text("987 654 321") + wire::text("") + wire::text("")),
       wire::results(wire::text("") + wire::number(0) + wire::text("") + wire::text("") +
                     wire::text("127.0.0.2"))},
      {"a failure before a redirect",
       [&] {
         // Armed first, yet the failure wins. It does not use the redirect up: the next row still
         // gets it.
         relay.hooks.redirect(made.code, "relay3.example", 1);
         relay.hooks.fail(51, 16, "no such session");
       },
       by_code, wire::error(16, "no such session")},
      {"the redirect after it", nullptr, by_code, redirected("relay3.example")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty function must be skipped, since calling it would throw.
    if (c.arm) c.arm();
    EXPECT_EQ(qor_test::hex(client->call(c.request)), qor_test::hex(c.reply));
  }

  // A hung call gets no reply; the calls after it do, and the one after
  // that of the same number is answered as ever.
  relay.hooks.hang(56);
  // Only sends. Waiting for the reply here would block, as none is going to come.
  desk->start_call(wire::call(56));
  // Goes over the same connection as the hung call, which shows that the missing reply does not
  // hold up the ones after it.
  EXPECT_EQ(qor_test::hex(desk->call(wire::call(10))), "46 03 01");
  EXPECT_EQ(relay_test::read_created(desk->call(wire::call(56))).code.size(), 9u);
}

// Each call is told as its number and the role its connection holds after
// it, in the order the desk and the client make them; no argument, key or
// password reaches an event.
TEST(ControlCalls, EventsTellEachCallsNumberAndRoleOnly) {
  session_relay relay;
  const std::unique_ptr<session_peer> desk = relay.peer();
  const std::string password = "pa55 word";
  // None of these gives the connection a role, not even the two logins, so all seven are told as
  // "none".
  const std::vector<std::pair<std::uint64_t, std::string>> desk_calls = {
      {60, ""},
      {58, wire::text("features")},
      {43, ""},
      {39, wire::text("web-token-1")},
      {33, wire::text("operator") + wire::text(password)},
      {59, ""},
      {25, wire::flag(true) + wire::flag(false) + wire::number(7615) + wire::number(0)},
  };
  for (const auto& [number, arguments] : desk_calls) desk->call(wire::call(number, arguments));
  // The role is the one held after the call, so this call itself is already told as "desk".
  const identity made = relay_test::read_created(desk->call(wire::call(56)));
  // Some of these carry arguments elsewhere and go without them here. Their replies are not looked
  // at; what counts is that each call is told.
  for (const std::uint64_t number : {38, 24, 23, 18, 29, 59, 49}) desk->call(wire::call(number));
  const std::unique_ptr<session_peer> client = relay.peer();
  // Armed only now, after the desk has made its own calls 49 and 23. Any earlier and the desk
  // would take them, and its call 49 would wait for a reply that never comes.
  relay.hooks.hang(49);
  relay.hooks.fail(23, 2, "");
  // Resolving gives no role yet, so this is told as "none"; the call 57 after it makes the
  // connection the client.
  client->call(wire::call(51, wire::text(made.code) + wire::text("") + wire::text("")));
  client->call(wire::call(57, wire::text("") + wire::text(made.sid) + wire::text(made.key)));
  for (const std::uint64_t number : {23, 18, 29}) client->call(wire::call(number));
  client->start_call(wire::call(49));
  // The hung call has no reply to wait for, so this one is made after it on the same connection:
  // once it is answered, the relay has got past the hung call too.
  client->call(wire::call(10));

  std::vector<std::string> told;
  for (const standin::relay_event& e : relay.events.events()) {
    // Checked before the events of other names are skipped, so the secrets are looked for in every
    // event, not just in those of calls.
    for (const std::string& secret :
         {made.key, made.desk_key, password, std::string("web-token-1"), std::string("operator")})
      EXPECT_EQ(e.json().find(secret), std::string::npos) << e.json();
    if (e.name != "rpc") continue;
    // Exactly two fields, so that nothing else about a call can slip into its event unnoticed.
    ASSERT_EQ(e.fields.size(), 2u) << e.json();
    EXPECT_EQ(e.fields[0].first, "no");
    EXPECT_EQ(e.fields[1].first, "role");
    // Connection, call number and role, so "2 57 client" is the second connection's join.
    told.push_back(std::to_string(e.connection) + " " + e.field("no") + " " + e.field("role"));
  }
  // The client's failed call 23 and its hung call 49 are in the list like the answered ones: a
  // call is told whatever becomes of its reply.
  EXPECT_EQ(told, (std::vector<std::string>{
                      "1 60 none",   "1 58 none",   "1 43 none",   "1 39 none",   "1 33 none",
                      "1 59 none",   "1 25 none",   "1 56 desk",   "1 38 desk",   "1 24 desk",
                      "1 23 desk",   "1 18 desk",   "1 29 desk",   "1 59 desk",   "1 49 desk",
                      "2 51 none",   "2 57 client", "2 23 client", "2 18 client", "2 29 client",
                      "2 49 client", "2 10 client",
                  }));
}

}  // namespace
