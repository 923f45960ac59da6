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

namespace {

using relay_test::session_peer;
using relay_test::session_relay;
namespace wire = relay_test::wire;

using identity = relay_test::session_made;

// The results of a new session, in the order the relay pushes them.
std::string created(const identity& made) {
  return wire::results(wire::number(0) + wire::text(made.code) + wire::text(made.sid) +
                       wire::text(made.key) + wire::text("standin") + wire::text(made.desk_key));
}
std::string resolved(const identity& made) {
  return wire::results(wire::text("") + wire::number(0) + wire::text(made.sid) +
                       wire::text(made.key) + wire::text(""));
}
std::string spaced(const std::string& code) {
  return code.substr(0, 3) + " " + code.substr(3, 3) + " " + code.substr(6);
}
std::string other_code(std::string code) {
  code[8] = code[8] == '9' ? '1' : '9';
  return code;
}

struct step {
  const char* name;
  int peer;
  std::function<std::string(const identity&)> request;
  std::function<std::string(const identity&)> reply;
};

void run_steps(session_relay& relay, int peers, const std::vector<step>& steps, identity& made) {
  std::vector<std::unique_ptr<session_peer>> connections;
  for (int i = 0; i < peers; ++i) connections.push_back(relay.peer());
  for (const step& each : steps) {
    SCOPED_TRACE(each.name);
    const std::string reply = connections.at(each.peer)->call(each.request(made));
    if (!each.reply) {
      made = relay_test::read_created(reply);
      EXPECT_EQ(qor_test::hex(reply), qor_test::hex(created(made)));
      continue;
    }
    EXPECT_EQ(qor_test::hex(reply), qor_test::hex(each.reply(made)));
  }
}

std::function<std::string(const identity&)> fixed(const std::string& bytes) {
  return [bytes](const identity&) { return bytes; };
}

TEST(ControlCalls, AnswerEachCallWithItsExactReply) {
  session_relay relay;
  identity made;
  const std::string login = wire::call(33, wire::text("operator") + wire::text("any password"));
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
         return wire::call(55, wire::number(0) + wire::text(m.key) + wire::text(m.sid));
       },
       fixed(wire::error(16, "no such session"))},
      {"continue without login", 1,
       [](const identity& m) {
         return wire::call(55, wire::number(0) + wire::text(m.desk_key) + wire::text(m.sid));
       },
       fixed(wire::done())},
      {"resolve by code with blanks", 2,
       [](const identity& m) {
         return wire::call(51, wire::text(spaced(m.code)) + wire::text("") + wire::text(""));
       },
       resolved},
      {"resolve by id and key", 2,
       [](const identity& m) {
         return wire::call(51, wire::text("") + wire::text(m.sid) + wire::text(m.key));
       },
       resolved},
      {"resolve an unknown code", 2,
       [](const identity& m) {
         return wire::call(51, wire::text(other_code(m.code)) + wire::text("") + wire::text(""));
       },
       fixed(wire::error(16, "no such session"))},
      {"resolve by id with the desk key", 2,
       [](const identity& m) {
         return wire::call(51, wire::text("") + wire::text(m.sid) + wire::text(m.desk_key));
       },
       fixed(wire::error(16, "no such session"))},
      {"client, wrong key", 2,
       [](const identity& m) {
         return wire::call(57, wire::text("") + wire::text(m.sid) + wire::text(m.desk_key));
       },
       fixed(wire::error(16, "no such session"))},
      {"client", 2,
       [](const identity& m) {
         return wire::call(57, wire::text("") + wire::text(m.sid) + wire::text(m.key));
       },
       fixed(wire::results(wire::text("")))},
      {"info of the client", 2, fixed(wire::call(49)),
       fixed(wire::results(wire::text("username") + wire::text("operator") + wire::number(1)))},
      {"the code while a client is there", 3,
       [](const identity& m) {
         return wire::call(51, wire::text(m.code) + wire::text("") + wire::text(""));
       },
       fixed(wire::error(16, "no such session"))},
      {"configuration report", 2,
       fixed(wire::call(25, wire::flag(true) + wire::flag(false) + wire::number(7615) +
                                wire::number(0))),
       fixed(wire::done())},
      {"language notice", 2, fixed(wire::call(18, wire::text("en"))), fixed(wire::done())},
      {"plug-in list", 2, fixed(wire::call(29)), fixed(qor_test::bytes("00 03 01"))},
      {"mail template", 2, fixed(wire::call(44)),
       fixed(wire::results(wire::text("") + wire::text("") + wire::text("")))},
      {"session transfer", 2, fixed(wire::call(54, wire::flag(false))),
       fixed(wire::results(wire::flag(false) + wire::text("")))},
      {"resume string", 2, fixed(wire::call(50, wire::text("resume"))),
       fixed(wire::error(16, "no such session"))},
      {"web login", 2, fixed(wire::call(39, wire::text("token"))),
       fixed(wire::error(8, "no web logins here"))},
      {"arguments missing", 2, fixed(wire::call(51)),
       fixed(wire::error(1, "unreadable arguments of call 51"))},
      {"no number", 2, fixed(""), fixed(wire::error(2, "unsupported call -1"))},
  };
  run_steps(relay, 4, steps, made);
}

TEST(ControlCalls, WithAUsersListOnlyItsUsersLogIn) {
  standin::relay_sessions::settings settings;
  settings.users = standin::relay_users::parse("operator:s3cret:x\nother:\n");
  session_relay relay(settings);
  identity made;
  const auto login = [](const std::string& user, const std::string& password) {
    return fixed(wire::call(33, wire::text(user) + wire::text(password)));
  };
  const std::function<std::string(const identity&)> wrong =
      fixed(wire::error(8, "wrong user name or password"));
  const std::vector<step> steps = {
      {"wrong password", 0, login("operator", "s3cret"), wrong},
      {"unknown user", 0, login("nobody", "s3cret:x"), wrong},
      {"no login yet", 0, fixed(wire::call(56)), fixed(wire::error(14, "log in first"))},
      {"right password", 0, login("operator", "s3cret:x"), fixed(wire::done())},
      {"a wrong one after it", 1, login("operator", "S3cret:x"), wrong},
      {"and no session for it", 1, fixed(wire::call(56)), fixed(wire::error(14, "log in first"))},
      {"create", 0, fixed(wire::call(56)), nullptr},
      {"empty password", 1, login("other", ""), fixed(wire::done())},
  };
  run_steps(relay, 2, steps, made);
}

}  // namespace
