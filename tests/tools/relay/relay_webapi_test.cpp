// The relay's "WEBAPI2" service through a MUXV2 client's TLS channel: its
// replies as exact bytes, the token kept per connection and valid across
// connections, packets reassembled across frames, a request of which only
// the id can be read, and the reply knobs.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packet/packet.h"
#include "support/hex_text.h"
#include "support/relay_test_state.h"
#include "tests/tools/relay/mux_test_client.h"
#include "tests/tools/relay/recording_mux_channel.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/relay_knobs.h"
#include "tools/relay/relay_command.h"
#include "tools/relay/relay_standin.h"
#include "tools/relay/webapi_packet.h"
#include "tools/relay/webapi_service.h"

namespace standin {
namespace {

using qor_test::bytes;
using qor_test::hex;
using relay_test::mux_test_client;

// The longest wait for an event. A wait ends as soon as the event is there, so only a failing test
// takes this long.
constexpr std::chrono::milliseconds limit{10000};

// Written here from the wire description, apart from the relay's codec.
std::string be32(std::size_t n) {
  std::string out;
  // High byte first: 258 gives 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  return out;
}
// The length counts the payload alone, not its own four bytes, so an empty payload is framed as
// four zero bytes.
std::string framed(const std::string& payload) { return be32(payload.size()) + payload; }
// A short string (under 256 bytes) in the packet form.
std::string str(const std::string& s) {
  // The text comes first, then its length as a number, because packets are read from the end. "hs"
  // becomes 68 73 02 01. An empty string is the number zero alone, a single 00 with no value byte.
  return s + (s.empty() ? bytes("00") : std::string(1, static_cast<char>(s.size())) + bytes("01"));
}
// A small number (1 to 255) in the packet form.
std::string num(unsigned n) { return std::string(1, static_cast<char>(n)) + bytes("01"); }

const std::string null_params = bytes("00");
// Read from the end: kind 3, an object, then a member count of zero.
const std::string empty_object = bytes("00") + num(3);

// Read from the end, the id comes first, then the method, the params size, the params, and what
// remains is the session. That is why an id can be answered when the rest is broken. The params
// may take at most 255 bytes here, as `num` writes one value byte. request(1, "a") has a payload
// of 8 bytes and is 12 bytes long when framed.
std::string request(unsigned id, const std::string& method, const std::string& params = null_params,
                    const std::string& session = "") {
  return framed(session + params + num(static_cast<unsigned>(params.size())) + str(method) + num(id));
}
// The session is a plain map of strings: key, value, then the number of pairs. Here the key lies
// in front of its value, the other way round from the members of an object element.
std::string session_with_token(const std::string& token) {
  return str("hs") + str(token) + num(1);
}
// The object {"result": {}}. A member's value lies in front of its key, so a reader going
// backwards meets the key first.
std::string ok_reply(unsigned id) { return framed(bytes("00") + num(3) + str("result") + num(1) + num(3) + num(id)); }
// Nested objects, innermost first: {"result": {"errors": {"_": code}}}.
std::string error_reply(unsigned id, const std::string& code) {
  return framed(str(code) + num(1) + str("_") + num(1) + num(3) + str("errors") + num(1) + num(3) +
                str("result") + num(1) + num(3) + num(id));
}
// The object {"data": {"sid": token}}. The token is the innermost value and so the very first
// bytes of the payload; `login` relies on that to find it.
std::string login_reply(unsigned id, const std::string& token) {
  return framed(str(token) + num(1) + str("sid") + num(1) + num(3) + str("data") + num(1) + num(3) +
                num(id));
}

// A relay serving WEBAPI2 with the service's knobs in reach.
class WebapiRelay : public ::testing::Test {
 protected:
  // options() uses `events` and `webapi`, which are already built at this point because they are
  // declared before `relay`.
  WebapiRelay() : relay(options()) {}

  relay_standin_options options() {
    relay_standin_options made;
    made.credentials = qor_test::relay_test_credentials();
    made.events = events.listener();
    webapi.add_to(made.mux.emplace().services);
    return made;
  }
  // A client with TLS channel 2 open to WEBAPI2.
  std::unique_ptr<mux_test_client> connect() {
    auto client = std::make_unique<mux_test_client>(relay.port());
    // rfind with position 0 can match only at the start, so this checks the prefix of the response
    // head.
    EXPECT_EQ(client->request().rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(client->start_tls(qor_test::relay_test_credentials().ca_certificate));
    std::string open;
    // The fields are pushed in the reverse of the order in which they are read: the command "open"
    // goes last, so that it is read first.
    vopa::vopa_packet<bool>::push(open, true);
    vopa::vopa_packet<std::string>::push(open, std::string("WEBAPI2"));
    vopa::vopa_packet<long long>::push(open, 2);
    vopa::vopa_packet<std::string>::push(open, std::string("open"));
    // The open goes out on channel 0, and no answer to it is awaited. Requests on channel 2 may
    // follow at once, since they come later in the same stream.
    client->send_secure(0, open);
    return client;
  }
  // The channel's bytes until `count` have come.
  static std::string receive(mux_test_client& client, std::size_t count) {
    // Frames are added whole, so the result can be longer than `count`. When no frame comes it is
    // shorter, and the caller's comparison fails. A frame on another channel, such as a channel
    // error on channel 0, fails the test here.
    std::string got;
    while (got.size() < count) {
      const std::optional<mux_test_client::received_frame> frame = client.next();
      if (!frame) break;
      EXPECT_EQ(frame->channel, 2u);
      EXPECT_TRUE(frame->secure);
      got += frame->payload;
    }
    return got;
  }
  std::string ask(mux_test_client& client, const std::string& packet, std::size_t reply_size) {
    client.send_secure(2, packet);
    return receive(client, reply_size);
  }
  // Logs in on the client and returns the token.
  std::string login(mux_test_client& client, unsigned id) {
    // The expected size does not depend on which token is made, so 32 letters stand in for it.
    const std::string reply = ask(client, request(id, "utils/login/1"), login_reply(id, std::string(32, 'x')).size());
    // The token begins right after the four length bytes. The reply is then built again around it,
    // so every other byte is checked as well.
    const std::string token = reply.substr(4, 32);
    EXPECT_EQ(hex(reply), hex(login_reply(id, token)));
    return token;
  }
  std::vector<relay_event> webapi_events() {
    std::vector<relay_event> found;
    for (const relay_event& e : events.events())
      if (e.name == "webapi") found.push_back(e);
    return found;
  }

  event_queue events;
  webapi_sessions table;
  webapi_service webapi{&table};
  // Declared last because it is built from options that refer to the members above, and so that it
  // is destroyed first, while the event queue, the table and the service still exist.
  relay_standin relay;
};

TEST_F(WebapiRelay, RepliesAreExactBytesAndTheTokenIsKeptPerConnection) {
  std::unique_ptr<mux_test_client> client = connect();
  const std::string token = login(*client, 1);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << "a fresh token";
  EXPECT_EQ(webapi.valid_tokens(), 1u);

  // The cases run in order on one connection and build on each other. The login alone does not
  // give the connection its token: echo fails until a request has carried it in its session, and
  // from then on needs no session. After the logout the same token is refused even when it is sent
  // again.
  const struct {
    const char* name;
    std::string request;
    std::string reply;
  } cases[] = {
      {"echo before the token was sent", request(2, "utils/echo/1"),
       error_reply(2, "/webapi/invalid-session")},
      {"echo with the token", request(3, "utils/echo/1", empty_object, session_with_token(token)),
       ok_reply(3)},
      {"echo: the connection keeps the token", request(4, "utils/echo/1"), ok_reply(4)},
      {"another method", request(5, "sessions/list/1", empty_object), error_reply(5, "/webapi/not-implemented")},
      {"a params size beyond the packet: the id alone",
       framed(null_params + num(9) + str("utils/echo/1") + num(6)), framed(num(6))},
      {"bytes before the session parameters: the id alone",
       framed(bytes("ee") + session_with_token(token) + null_params + num(1) + str("utils/echo/1") + num(7)),
       framed(num(7))},
      {"logout", request(8, "utils/logout/1"), ok_reply(8)},
      {"echo after the logout", request(9, "utils/echo/1"), error_reply(9, "/webapi/invalid-session")},
      {"the old token sent again", request(10, "utils/echo/1", empty_object, session_with_token(token)),
       error_reply(10, "/webapi/invalid-session")},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(ask(*client, c.request, c.reply.size())), hex(c.reply)) << c.name;
  EXPECT_EQ(webapi.valid_tokens(), 0u);

  const std::vector<relay_event> seen = webapi_events();
  // One event for the login and one for each of the nine cases, the unreadable requests included.
  // The ids run from 1, so the event at index i belongs to request i + 1: index 2 is the echo that
  // carried the token.
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[0].field("answer"), "data");
  EXPECT_EQ(seen[2].field("session"), "1");
  EXPECT_EQ(seen[2].field("hs"), "1");
  EXPECT_EQ(seen[4].field("answer"), "not-implemented");
  EXPECT_EQ(seen[5].field("answer"), "failed");
  // This looks through all the relay's events, not just the "webapi" ones.
  for (const relay_event& e : events.events())
    EXPECT_EQ(e.json().find(token), std::string::npos) << "a token in an event: " << e.name;
}

TEST_F(WebapiRelay, TheClientsCodecBuildsTheSameRequestsAndATokenHoldsOnAnotherConnection) {
  // The map is ordered by key, so "hl" is written before "hs", and the expected bytes must keep
  // that order.
  const std::map<std::string, std::string> session = {{"hl", "en"}, {"hs", "t"}};
  EXPECT_EQ(hex(webapi_request_packet(3, "utils/echo/1", webapi_empty_object_params(), &session)),
            hex(request(3, "utils/echo/1", empty_object, str("hl") + str("en") + str("hs") + str("t") + num(2))));
  EXPECT_EQ(hex(webapi_request_packet(1, "m", webapi_null_params(), nullptr)), hex(request(1, "m")));

  std::unique_ptr<mux_test_client> first = connect();
  const std::string token = login(*first, 1);
  std::unique_ptr<mux_test_client> second = connect();
  // The second connection never logged in; the token alone makes its echo succeed.
  EXPECT_EQ(hex(ask(*second, request(1, "utils/echo/1", null_params, session_with_token(token)), ok_reply(1).size())),
            hex(ok_reply(1)));
  // A session without "hs" clears the connection's token.
  EXPECT_EQ(hex(ask(*second, request(2, "utils/echo/1", null_params, str("hl") + str("en") + num(1)),
                    error_reply(2, "/webapi/invalid-session").size())),
            hex(error_reply(2, "/webapi/invalid-session")));
}

TEST_F(WebapiRelay, PacketsAreReassembledAcrossFramesAndSplitWithinOne) {
  std::unique_ptr<mux_test_client> client = connect();
  const std::string one = request(1, "a");
  // Each byte travels in its own frame, twelve for this packet, so the length field itself arrives
  // in parts.
  for (char c : one) client->send_secure(2, std::string(1, c));
  EXPECT_EQ(hex(receive(*client, error_reply(1, "/webapi/not-implemented").size())),
            hex(error_reply(1, "/webapi/not-implemented")));
  const std::string expected = error_reply(2, "/webapi/not-implemented") + error_reply(3, "/webapi/not-implemented");
  EXPECT_EQ(hex(ask(*client, request(2, "b") + request(3, "c"), expected.size())), hex(expected));
  // A packet without an id is dropped; the next is answered.
  EXPECT_EQ(hex(ask(*client, framed("") + request(4, "d"), error_reply(4, "/webapi/not-implemented").size())),
            hex(error_reply(4, "/webapi/not-implemented")));
}

TEST_F(WebapiRelay, ALengthOverTheBoundEndsTheChannel) {
  std::unique_ptr<mux_test_client> client = connect();
  // Only the length is sent and no payload follows, so the relay has to refuse it without waiting
  // for the bytes it announces.
  client->send_secure(2, be32(webapi_max_packet + 1));
  // Read with next() and not receive(), which accepts frames of channel 2 only; the error comes on
  // channel 0.
  const std::optional<mux_test_client::received_frame> frame = client->next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->channel, 0u);
  EXPECT_NE(frame->payload.find("channel-error"), std::string::npos);
  EXPECT_TRUE(events.wait_for([](const relay_event& e) { return e.name == "webapi-error"; }, limit));
}

TEST_F(WebapiRelay, ReplyKnobs) {
  const std::string na1 = error_reply(1, "/webapi/not-implemented");
  const std::string na2 = error_reply(2, "/webapi/not-implemented");
  // The same error as na1 but for the id, which has eight value bytes, 01 first and 80 last, and
  // then the byte count 08. It must not match a request the client has open.
  const std::string unknown1 =
      framed(str("/webapi/not-implemented") + num(1) + str("_") + num(1) + num(3) + str("errors") + num(1) +
             num(3) + str("result") + num(1) + num(3) + bytes("01 00 00 00 00 00 00 80 08"));
  const struct {
    const char* name;
    const char* knob;
    const char* value;
    std::string expected;  // for requests 1 and 2, sent together
  } cases[] = {
      {"reorder", "webapi-reorder", "2", na2 + na1},
      {"duplicate", "webapi-reply-id", "duplicate", na1 + na1 + na2 + na2},
      {"unknown", "webapi-reply-id", "unknown", unknown1},
  };
  for (const auto& c : cases) {
    // Cleared for each case so that one knob does not act together with the one before. A new
    // connection also keeps replies of an earlier case out of this one.
    webapi.set_knobs({});
    ASSERT_EQ(apply_knob(knob_targets{nullptr, nullptr, &webapi}, c.knob, c.value), "") << c.name;
    std::unique_ptr<mux_test_client> client = connect();
    // "unknown" lists only the first of the two replies, and more bytes may have come by then, so
    // the comparison stops at the expected length.
    EXPECT_EQ(hex(ask(*client, request(1, "a") + request(2, "b"), c.expected.size()).substr(0, c.expected.size())),
              hex(c.expected))
        << c.name;
  }

  // No reply: the next answer the client sees is for the request after the
  // knob was cleared.
  webapi.set_knobs({});
  ASSERT_EQ(apply_knob(knob_targets{nullptr, nullptr, &webapi}, "webapi-no-reply", "1"), "");
  std::unique_ptr<mux_test_client> client = connect();
  client->send_secure(2, request(1, "a"));
  // The knob may be cleared only after the relay has handled request 1; cleared sooner, that
  // request could still be answered.
  ASSERT_TRUE(events.wait_for([](const relay_event& e) { return e.name == "webapi" && e.field("answer") == "none"; }, limit));
  webapi.set_knobs({});
  // receive() drops nothing, so a late answer to request 1 would stand in front of this one and
  // fail the comparison.
  EXPECT_EQ(hex(ask(*client, request(2, "b"), na2.size())), hex(na2));

  // Delay: the reply comes no sooner.
  ASSERT_EQ(apply_knob(knob_targets{nullptr, nullptr, &webapi}, "webapi-delay", "150"), "");
  // Taken before the request is sent, so the measured time includes the whole delay. Only the
  // lower bound is checked, as a slow machine may take longer.
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(hex(ask(*client, request(1, "a"), na1.size())), hex(na1));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(150));
  // Replies held while the first of them is waited for all come, in order.
  std::string many, answers;
  // The delay of 150 is still set here. The requests leave in a single send, so later ones arrive
  // while the first reply is held.
  for (int i = 0; i < 32; ++i) {
    many += request(1, "a");
    answers += na1;
  }
  EXPECT_EQ(hex(ask(*client, many, answers.size())), hex(answers));

  // An empty set of targets has no service to act on, which gives an error text; an empty text
  // means success. check_knob needs no target and judges the value alone.
  EXPECT_EQ(apply_knob(knob_targets{}, "webapi-delay", "1"), "no WEBAPI2 service");
  EXPECT_NE(check_knob("webapi-reply-id", "sometimes"), "");
  EXPECT_NE(check_knob("webapi-reorder", "x"), "");
}

// The break knob, at the service: no answer, the whole stream broken.

TEST(WebapiService, TheBreakKnobBreaksTheStreamInPlaceOfAnAnswer) {
  webapi_service webapi;
  mux_service_table services;
  webapi.add_to(services);
  std::vector<std::string> answers;
  const mux_event_sink events = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> fields) {
    for (const auto& [key, value] : fields)
      if (name == "webapi" && key == "answer") answers.push_back(value);
  };
  auto channel = std::make_shared<relay_test::recording_channel>();
  std::unique_ptr<mux_service> service = services.at("WEBAPI2")(mux_service_context{1, events});
  service->opened(channel);
  service->received(*channel, request(1, "a"));
  EXPECT_EQ(hex(channel->sent()), hex(error_reply(1, "/webapi/not-implemented")));
  ASSERT_EQ(apply_knob(knob_targets{nullptr, nullptr, &webapi}, "webapi-break", "1"), "");
  // Forgets the answer given before the knob was set, so that sent() shows only what follows.
  channel->replies.clear();
  // Both requests arrive in one call. The break at the first must stop the second from being
  // handled: one break, and one "break" among the answers.
  service->received(*channel, request(2, "utils/echo/1") + request(3, "utils/echo/1"));
  EXPECT_EQ(channel->breaks, 1);
  EXPECT_EQ(channel->sent(), "");
  EXPECT_EQ(answers, (std::vector<std::string>{"not-implemented", "break"}));
  service->closed();
}

// Elements in the packet form, from the wire description.
std::string text(const std::string& s) { return str(s) + num(1); }
// Zero has no value byte, so it is 00 and not 00 01, which num(0) would give. Kind 4 marks a
// number.
std::string small(unsigned n) { return (n ? num(n) : bytes("00")) + num(4); }
// Takes the members in key order, since the bytes follow the order given, and at least one of
// them: the count goes through num(), which cannot write zero. `empty_object` covers that case.
std::string members(const std::vector<std::pair<std::string, std::string>>& in_key_order) {
  std::string out;
  for (const auto& [key, value] : in_key_order) out += value + str(key);
  return out + num(static_cast<unsigned>(in_key_order.size())) + num(3);
}
// Written from the last value to the first, so that a reader starting at the end meets them in
// their order.
std::string items(std::vector<std::string> values) {
  std::string out;
  for (auto it = values.rbegin(); it != values.rend(); ++it) out += *it;
  return out + (values.empty() ? bytes("00") : num(static_cast<unsigned>(values.size()))) + num(2);
}
std::string server_error_reply(unsigned id, const std::string& description) {
  return framed(members({{"result", members({{"code", text("ERR")}, {"description", text(description)}})}}) +
                num(id));
}

// The sessions methods answer from the table, which the stdin commands
// change: ids grouped by status with the five group sizes, one row's
// details, an unknown id, and the list error.
TEST_F(WebapiRelay, SessionMethodsAnswerFromTheTable) {
  for (const char* line : {"web-session add 7 2 123456789", "web-session add 5 0", "web-session add 9 0",
                           "web-session status 9 4"}) {
    const relay_command command = relay_command::parse(line);
    ASSERT_EQ(command.what, relay_command::kind::web_session) << line;
    // The command's general fields are used again here: for "add 7 2 123456789" the name is the id
    // 7, `error_code` is the status 2 and `text` is the code.
    if (command.form == "add") table.put(command.name, command.error_code, command.text);
    if (command.form == "status") {
      ASSERT_TRUE(table.set_status(command.name, command.error_code));
    }
  }
  // Status 4 was accepted above and 5 is refused, which agrees with the five group sizes. The
  // second line lacks the id to remove.
  EXPECT_EQ(relay_command::parse("web-session add 7 5").what, relay_command::kind::invalid);
  EXPECT_EQ(relay_command::parse("web-session remove").what, relay_command::kind::invalid);

  std::unique_ptr<mux_test_client> client = connect();
  // The rows now have status 0 (id 5), 2 (id 7) and 4 (id 9), so the sizes of groups 0 to 4 are 1,
  // 0, 1, 0, 1.
  const std::string listed = framed(
      members({{"data", members({{"databaseIds", items({text("5"), text("7"), text("9")})},
                                 {"statusSizes", items({small(1), small(0), small(1), small(0), small(1)})}})},
               {"result", members({{"code", text("OK")}})}}) +
      num(1));
  EXPECT_EQ(hex(ask(*client, request(1, "qortesna/session/list/1", members({{"status", text("any")}})),
                    listed.size())),
            hex(listed));

  // The row's details; its creation time is a number of the relay's clock.
  const std::string info = ask(*client, request(2, "qortesna/session/info/1",
                                                members({{"databaseId", text("7")}, {"rights", text("show")}})),
                               1);
  std::string rest = info;
  // The reply's size is not known beforehand, so it is taken from the frame's own length. The two
  // low bytes are enough for a reply under 65536 bytes. The size check comes first, so that no
  // byte is read before it has arrived.
  const auto whole = [&] {
    return rest.size() >= 4 &&
           rest.size() >= 4u + (static_cast<unsigned>(static_cast<unsigned char>(rest[3])) |
                                static_cast<unsigned>(static_cast<unsigned char>(rest[2])) << 8);
  };
  while (!whole())
    rest += receive(*client, 1);
  // A value lies in front of its key, so each search finds the pair and not just the two texts
  // somewhere in the reply. Status 2 is reported as "paused".
  EXPECT_NE(rest.find(text("paused") + str("status")), std::string::npos);
  EXPECT_NE(rest.find(text("123456789") + str("code")), std::string::npos);
  EXPECT_NE(rest.find(text("7") + str("dbid")), std::string::npos);
  EXPECT_NE(rest.find(str("createdOn")), std::string::npos);

  EXPECT_EQ(hex(ask(*client, request(3, "qortesna/session/info/1", members({{"databaseId", text("8")}})),
                    server_error_reply(3, "no such session").size())),
            hex(server_error_reply(3, "no such session")));
  // The table is changed while the relay runs, and the next list request already answers with this
  // error in place of the rows.
  table.set_list_error(std::string("denied"));
  EXPECT_EQ(hex(ask(*client, request(4, "qortesna/session/list/1", empty_object),
                    server_error_reply(4, "denied").size())),
            hex(server_error_reply(4, "denied")));
}

}  // namespace
}  // namespace standin
