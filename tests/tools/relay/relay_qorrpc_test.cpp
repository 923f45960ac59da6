// The relay's "QORRPC" service: its length-line packets, the line RPC
// around the control calls, and the answer knobs a client's packet reader is
// tested with.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "support/relay_test_state.h"
#include "tests/tools/relay/mux_test_client.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/length_line_reader.h"
#include "tools/relay/qorrpc_service.h"
#include "tools/relay/relay_standin.h"

namespace standin {
namespace {

using relay_test::mux_test_client;

// Checks a packet format made of a decimal length, a line feed and the payload, then the calls
// carried in it. The reader is fed directly from a table, while the service tests run a relay and
// send calls over channel 2 inside TLS. A call's payload is its id on a line followed by the
// packed call number, and its answer is "result", the same id and the packed reply. The helpers
// build the expected bytes independently of the service, so answers are compared byte for byte.
TEST(LengthLineReader, PacketsAreTheLengthALineFeedAndThePayload) {
  EXPECT_EQ(length_line_packet(""), "0\n");
  EXPECT_EQ(length_line_packet("abc"), "3\nabc");
  // `fails` separates input that next() refuses by throwing from input it merely waits on.
  // Nineteen digits may still get their line feed, but twenty bytes without one are refused; a
  // length of 4194304 is accepted and waits for its payload, one more is refused at once.
  const struct {
    std::string name;
    std::string input;
    std::vector<std::string> packets;
    bool fails;
  } cases[] = {
      {"two packets", "3\nabc0\n", {"abc", ""}, false},
      {"OK lines skipped", "OK\n2\nxyOK\n", {"xy"}, false},
      {"incomplete payload waits", "5\nabc", {}, false},
      {"19 digits without the feed wait", "1234567890123456789", {}, false},
      {"no line feed in 20 bytes", std::string(20, '1'), {}, true},
      {"negative", "-1\n", {}, true},
      {"empty line", "\n", {}, true},
      {"a blank", " 3\nabc", {}, true},
      {"over the cap", "4194305\n", {}, true},
      {"at the cap waits", "4194304\n", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reader for each case, because unfinished input stays in the reader and would run into
    // the next case.
    length_line_reader reader;
    reader.append(c.input);
    std::vector<std::string> packets;
    bool failed = false;
    try {
      while (std::optional<std::string> packet = reader.next()) packets.push_back(*packet);
    } catch (const vopa::exception&) {
      failed = true;
    }
    EXPECT_EQ(packets, c.packets);
    EXPECT_EQ(failed, c.fails);
  }
}

// The packed number alone; callers put the id line in front, as in "7\n" + call(10).
std::string call(long number) {
  std::string payload;
  vopa::vopa_packet<long>::push(payload, number);
  return payload;
}

// The reply expected for call 10. Values are popped from the end, so the 3 is read before the
// false.
std::string must_login_false() {
  std::string reply;
  vopa::vopa_packet<bool>::push(reply, false);
  vopa::vopa_packet<long>::push(reply, 3);
  return reply;
}

// The reply expected for a number the service does not handle, 99 in these tests. The text is
// pushed first and is therefore read last, after the 1 and the 2.
std::string unsupported(long number) {
  std::string reply;
  vopa::vopa_packet<std::string>::push(reply, "unsupported call " + std::to_string(number));
  vopa::vopa_packet<long>::push(reply, 2);
  vopa::vopa_packet<long>::push(reply, 1);
  return reply;
}

std::string open_rpc() {
  std::string message;
  vopa::vopa_packet<bool>::push(message, true);
  vopa::vopa_packet<std::string>::push(message, std::string("QORRPC"));
  vopa::vopa_packet<long long>::push(message, 2);
  vopa::vopa_packet<std::string>::push(message, std::string("open"));
  return message;
}

class qorrpc_relay {
 public:
  // The relay's initializer calls options(), which already uses `events`; this works because
  // `events` is declared, and so constructed, before `relay`.
  explicit qorrpc_relay(qorrpc_answer answer = qorrpc_answer::plain) : relay(options(answer)) {}

  relay_standin_options options(qorrpc_answer answer) {
    relay_standin_options made;
    made.credentials = qor_test::relay_test_credentials();
    made.events = events.listener();
    mux_settings mux;
    add_qorrpc_service(mux.services, answer);
    made.mux = mux;
    return made;
  }
  // A client with "QORRPC" open on channel 2 inside TLS.
  void open(mux_test_client& client) {
    // A failed ASSERT returns from open() only, so the calling test carries on with a channel that
    // was never opened.
    ASSERT_EQ(client.request().rfind("HTTP/1.0 200 OK", 0), 0u);
    ASSERT_TRUE(client.start_tls(qor_test::relay_test_credentials().ca_certificate));
    client.send_secure(0, open_rpc());
  }
  // The channel-2 bytes until `count` have come.
  static std::string bytes(mux_test_client& client, std::size_t count) {
    std::string all;
    while (all.size() < count) {
      std::optional<mux_test_client::received_frame> got = client.next();
      if (!got) break;
      EXPECT_EQ(got->channel, 2u);
      all += got->payload;
    }
    return all;
  }

  event_queue events;
  relay_standin relay;
};

TEST(QorrpcService, AnswersCallsInOrderAndIgnoresKeepAlives) {
  qorrpc_relay relay;
  mux_test_client client(relay.relay.port());
  relay.open(client);
  // A "result" packet from the client is the keep-alive: it adds nothing to `expected`, so an
  // answer to it would shift all that follows.
  std::string calls = length_line_packet("result 0\n");
  std::string expected;
  for (int i = 1; i <= 1000; ++i) {
    // Even ids call 10 and odd ids 99, so neighbouring answers differ in content as well as in id.
    const long number = i % 2 == 0 ? 10 : 99;
    calls += length_line_packet(std::to_string(i) + "\n" + call(number));
    expected += length_line_packet("result " + std::to_string(i) + "\n" +
                                   (number == 10 ? must_login_false() : unsupported(number)));
  }
  client.send_secure(2, calls);
  EXPECT_TRUE(qorrpc_relay::bytes(client, expected.size()) == expected);
}

TEST(QorrpcService, AnswerKnobsWriteWhatTheyName) {
  const std::string reply = length_line_packet("result 7\n" + must_login_false());
  // `frames` lists payloads as they arrive, one per channel frame. For split_length the first
  // frame is a single byte, which ends inside the length line. The last two are inputs the reader
  // refuses: a negative length, and 21 bytes without a line feed.
  const struct {
    qorrpc_answer answer;
    std::vector<std::string> frames;
  } cases[] = {
      {qorrpc_answer::plain, {reply}},
      {qorrpc_answer::ok_line, {"OK\n" + reply}},
      {qorrpc_answer::split_length, {reply.substr(0, 1), reply.substr(1)}},
      {qorrpc_answer::negative_length, {"-1\n"}},
      {qorrpc_answer::no_line_feed, {std::string(21, '1')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames.front());
    qorrpc_relay relay(c.answer);
    mux_test_client client(relay.relay.port());
    relay.open(client);
    client.send_secure(2, length_line_packet("7\n" + call(10)));
    for (const std::string& frame : c.frames) {
      // Frames are compared singly, since joined together split_length would look the same as
      // plain.
      std::optional<mux_test_client::received_frame> got = client.next();
      ASSERT_TRUE(got);
      EXPECT_EQ(got->payload, frame);
    }
  }
}

TEST(QorrpcService, UnreadablePacketEndsTheChannel) {
  qorrpc_relay relay;
  mux_test_client client(relay.relay.port());
  relay.open(client);
  // "x" is a complete line but not a number, so waiting for more cannot help: the relay answers
  // with an error on channel 0.
  client.send_secure(2, "x\n");
  std::optional<mux_test_client::received_frame> got = client.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->channel, 0u);
  std::string command;
  vopa::vopa_packet<std::string>::pop(got->payload, command);
  EXPECT_EQ(command, "channel-error");
}

}  // namespace
}  // namespace standin
