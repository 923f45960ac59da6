#include "tunnel/wstun_transport.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "runtime/executor.h"
#include "net/handled_probe.h"
#include "net/socket_test_support.h"
#include "tunnel/websocket_frame.h"

namespace {

using vopa::netbuf;
using vopa::netmt_packet_handled;
using vopa::refc_obj;
using header_13 = vopa::websocket_frame_header_13;

constexpr int limit = vopa::wstun_max_payload;

// The connection under the tunnel: records what is sent, and keeps the
// tokens of the sends until the test releases them (as a socket does until
// the bytes are written).
class fake_lower : public vopa::i_netmt_transport {
 public:
  void send(netbuf& data, netmt_packet_handled& token) override {
    sends.push_back(data.to_string());
    data.clear();
    tokens.emplace_back(std::move(token));
  }
  // The connection ends: queued sends are dropped with their tokens.
  void disconnect() override {
    ++disconnects;
    written();
  }
  vopa::executor executor() override { return vopa::executor::immediate(); }
  void ioctl(const std::string& request, std::string& reply) override { reply = "lower " + request; }

  // Releases the token of every send so far: all of it is written. A
  // release may send again, so the tokens leave the list first.
  void written() {
    std::vector<netmt_packet_handled> done;
    done.swap(tokens);
  }

  std::vector<std::string> sends;
  std::vector<netmt_packet_handled> tokens;
  int disconnects = 0;
};

// The tunnel's user: records messages, their tokens and the end.
class user_sink : public vopa::i_netmt_sink {
 public:
  void received(netbuf& data, netmt_packet_handled& token) override {
    messages.push_back(data.to_string());
    if (keep_tokens) kept.push_back(token);
  }
  void error(const vopa::exception& reason) override { errors.push_back(reason.description()); }
  void queue_empty() override { ++queue_empties; }

  bool keep_tokens = false;
  std::vector<std::string> messages;
  std::vector<netmt_packet_handled> kept;
  std::vector<std::string> errors;
  int queue_empties = 0;
};

// One frame as a server sends it.
std::string frame(bool fin, int opcode, const std::string& payload, std::optional<uint32_t> key = std::nullopt,
                  bool rsv1 = false) {
  header_13 h;
  h.fin = fin;
  h.opcode = opcode;
  h.rsv1 = rsv1;
  h.payload_length = payload.size();
  h.masking_key = key;
  std::string out(h.size_in_bytes(), '\0');
  char* at = out.data();
  h.dump(at);
  netbuf body;
  if (key)
    header_13::apply_masking_key(body, netbuf::from_string(payload), *key);
  else
    body = netbuf::from_string(payload);
  return out + body.to_string();
}

std::string binary(const std::string& payload) { return frame(true, 2, payload); }

// A frame as the tunnel wrote it, taken apart.
struct sent_frame {
  bool fin;
  int opcode;
  bool masked;
  std::string payload;
  bool operator==(const sent_frame& o) const {
    return fin == o.fin && opcode == o.opcode && masked == o.masked && payload == o.payload;
  }
};

// Every frame of one write; fails the test on bytes that are no whole frames.
std::vector<sent_frame> frames_of(const std::string& bytes) {
  std::vector<sent_frame> out;
  netbuf in = netbuf::from_string(bytes);
  while (!in.empty()) {
    header_13 h;
    netbuf payload;
    if (!vopa::parse_websocket_frame(h, payload, in, ULLONG_MAX)) {
      ADD_FAILURE() << "a write ends inside a frame";
      break;
    }
    out.push_back({h.fin, h.opcode, h.masking_key.has_value(), payload.to_string()});
  }
  return out;
}

std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return out;
}

class wstun_transport_test : public testing::Test {
 protected:
  void SetUp() override { open(); }

  // The connection ends, as a socket's does, and lets go of what it holds.
  void TearDown() override {
    next->error(vopa::exception("closed"));
    lower->written();
  }

  // Opens the tunnel as the upgrade connection does: start_session gets the
  // connection and hands the caller a c_wstun.
  void open() {
    caller = refc_obj<socket_test::recording_connect_sink>(new socket_test::recording_connect_sink());
    caller->set_events(user);
    refc_obj<vopa::c_wstun::start_session> session(new vopa::c_wstun::start_session(caller));
    session->connected(lower, next);
    ASSERT_EQ(caller->connected_count(), 1);
    tunnel = caller->transport();
    ASSERT_TRUE(next);
    // The connection's events go to the very transport the caller holds.
    ASSERT_EQ(dynamic_cast<vopa::i_netmt_sink*>(tunnel.get()), next.get());
  }

  // Bytes from the server, in one read, with a token when one is given.
  void receive(const std::string& bytes, netmt_packet_handled token = {}) {
    netbuf data = netbuf::from_string(bytes);
    next->received(data, token);
  }

  void send(const std::string& bytes, netmt_packet_handled token = {}) {
    netbuf data = netbuf::from_string(bytes);
    tunnel->send(data, token);
    EXPECT_TRUE(data.empty());
  }

  refc_obj<fake_lower> lower{new fake_lower()};
  refc_obj<user_sink> user{new user_sink()};
  refc_obj<socket_test::recording_connect_sink> caller;
  refc_obj<vopa::i_netmt_transport> tunnel;
  refc_obj<vopa::i_netmt_sink> next;
  handled_probe::release_log released;
};

TEST_F(wstun_transport_test, sends_become_binary_frames_of_at_most_one_mebibyte_in_one_write) {
  struct send_case {
    int size;
    std::vector<int> frames;  // payload lengths
  };
  const std::vector<send_case> cases = {
      {1, {1}},
      {125, {125}},
      {126, {126}},
      {65536, {65536}},
      {limit, {limit}},
      {limit + 1, {limit, 1}},
      {2 * limit, {limit, limit}},
      {2 * limit + 7, {limit, limit, 7}},
  };
  for (const send_case& c : cases) {
    SCOPED_TRACE(c.size);
    lower->sends.clear();
    const std::string data = pattern(static_cast<std::size_t>(c.size));
    send(data);
    ASSERT_EQ(lower->sends.size(), 1u);
    const std::vector<sent_frame> frames = frames_of(lower->sends[0]);
    ASSERT_EQ(frames.size(), c.frames.size());
    std::string joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(frames[i].fin);
      EXPECT_EQ(frames[i].opcode, 2);
      EXPECT_FALSE(frames[i].masked);
      EXPECT_EQ(static_cast<int>(frames[i].payload.size()), c.frames[i]);
      joined += frames[i].payload;
    }
    EXPECT_EQ(joined, data);
  }
}

TEST_F(wstun_transport_test, two_mebibyte_send_has_the_exact_frame_headers_and_the_callers_token) {
  const std::string data = pattern(2 * limit);
  send(data, handled_probe::token(released, "send"));
  ASSERT_EQ(lower->sends.size(), 1u);
  const std::string& wire = lower->sends[0];
  // FIN + binary, no mask, 64-bit length 0x100000.
  const std::string header("\x82\x7f\x00\x00\x00\x00\x00\x10\x00\x00", 10);
  ASSERT_EQ(wire.size(), 2 * (header.size() + limit));
  EXPECT_EQ(wire.substr(0, 10), header);
  EXPECT_EQ(wire.substr(10 + limit, 10), header);
  EXPECT_EQ(wire.substr(10, limit), data.substr(0, limit));
  EXPECT_EQ(wire.substr(20 + limit), data.substr(limit));
  // The caller's token went down with the write and is released by it.
  EXPECT_TRUE(released.names().empty());
  lower->written();
  EXPECT_EQ(released.names(), std::vector<std::string>{"send"});
}

TEST_F(wstun_transport_test, empty_send_writes_no_frame_and_passes_the_token_on) {
  send("", handled_probe::token(released, "flush"));
  ASSERT_EQ(lower->sends, std::vector<std::string>{""});
  EXPECT_TRUE(released.names().empty());
  lower->written();
  EXPECT_EQ(released.names(), std::vector<std::string>{"flush"});
}

TEST_F(wstun_transport_test, binary_messages_are_delivered_however_the_bytes_arrive) {
  // Two frames in one read, the second masked (the stand-in relay may mask).
  receive(binary("one") + frame(true, 2, "two", 0x04030201u));
  // A frame arriving one byte at a time.
  const std::string slow = binary(pattern(300));
  for (char c : slow) receive(std::string(1, c));
  // An empty message is a message.
  receive(binary(""));
  EXPECT_EQ(user->messages, (std::vector<std::string>{"one", "two", pattern(300), ""}));
  EXPECT_TRUE(user->errors.empty());
  EXPECT_TRUE(lower->sends.empty());
}

TEST_F(wstun_transport_test, fragments_are_delivered_once_as_one_buffer_with_pings_between_them) {
  receive(frame(false, 2, "Hel"));
  receive(frame(false, 0, "lo, ") + frame(true, 9, "between"));
  EXPECT_TRUE(user->messages.empty());
  receive(frame(false, 0, "") + frame(true, 0, "world"));
  EXPECT_EQ(user->messages, std::vector<std::string>{"Hello, world"});
  ASSERT_EQ(lower->sends.size(), 1u);
  EXPECT_EQ(frames_of(lower->sends[0]), (std::vector<sent_frame>{{true, 10, false, "between"}}));
  // The next message starts afresh, up to the limit in total.
  receive(frame(false, 2, pattern(limit - 1)) + frame(true, 0, "x"));
  ASSERT_EQ(user->messages.size(), 2u);
  EXPECT_EQ(user->messages[1], pattern(limit - 1) + "x");
  EXPECT_TRUE(user->errors.empty());
}

TEST_F(wstun_transport_test, delivered_messages_carry_the_token_of_their_read) {
  user->keep_tokens = true;
  receive(frame(false, 2, "a"), handled_probe::token(released, "first read"));
  EXPECT_EQ(released.names(), std::vector<std::string>{"first read"});
  receive(frame(true, 0, "b"), handled_probe::token(released, "last read"));
  ASSERT_EQ(user->messages, std::vector<std::string>{"ab"});
  EXPECT_EQ(released.names(), std::vector<std::string>{"first read"}) << "the user holds the last read";
  user->kept.clear();
  EXPECT_EQ(released.names(), (std::vector<std::string>{"first read", "last read"}));
}

TEST_F(wstun_transport_test, a_ping_is_answered_with_its_payload_and_a_pong_is_ignored) {
  receive(frame(true, 10, "unsolicited"));
  EXPECT_TRUE(lower->sends.empty());
  receive(frame(true, 9, "are you there", 0xdeadbeefu), handled_probe::token(released, "ping read"));
  ASSERT_EQ(lower->sends.size(), 1u);
  EXPECT_EQ(lower->sends[0], frame(true, 10, "are you there"));
  // The ping's bytes count as unhandled until its answer is written.
  EXPECT_TRUE(released.names().empty());
  lower->written();
  EXPECT_EQ(released.names(), std::vector<std::string>{"ping read"});
  receive(frame(true, 9, ""));
  ASSERT_EQ(lower->sends.size(), 2u);
  EXPECT_EQ(lower->sends[1], std::string("\x8a\x00", 2));
  EXPECT_TRUE(user->messages.empty());
  EXPECT_TRUE(user->errors.empty());
}

TEST_F(wstun_transport_test, a_ping_flood_queues_one_pong_and_answers_the_latest_ping_after_it) {
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += frame(true, 9, "ping " + std::to_string(i));
  for (int i = 0; i < 10; ++i) receive(flood, handled_probe::token(released, "read " + std::to_string(i)));
  // One pong on the wire; of the reads only the ones behind the queued pong
  // and the latest unanswered ping are still held.
  ASSERT_EQ(lower->sends.size(), 1u);
  EXPECT_EQ(lower->sends[0], frame(true, 10, "ping 0"));
  EXPECT_EQ(released.names().size(), 8u);
  lower->written();
  ASSERT_EQ(lower->sends.size(), 2u);
  EXPECT_EQ(lower->sends[1], frame(true, 10, "ping 999"));
  lower->written();
  EXPECT_EQ(released.names().size(), 10u);
  EXPECT_EQ(lower->sends.size(), 2u) << "nothing left to answer";
  // The next ping is answered at once again.
  receive(frame(true, 9, "later"));
  ASSERT_EQ(lower->sends.size(), 3u);
  EXPECT_EQ(lower->sends[2], frame(true, 10, "later"));
}

TEST_F(wstun_transport_test, protocol_faults_end_the_tunnel_and_close_the_connection) {
  struct fault_case {
    std::string name;
    std::string bytes;
    std::string reason;
    std::vector<std::string> delivered;  // before the fault
  };
  const std::string received_error = ":Error in 'received'";
  const std::vector<fault_case> cases = {
      {"rsv1", frame(true, 2, "x", std::nullopt, true), received_error, {}},
      {"text", frame(true, 1, "hello"), received_error, {}},
      {"fragmented text", frame(false, 1, "hel") + frame(true, 0, "lo"), received_error, {}},
      {"continuation without a start", frame(true, 0, "x"), received_error, {}},
      {"binary inside a fragmented message", frame(false, 2, "a") + binary("b"), received_error, {}},
      {"text inside a fragmented message", frame(false, 2, "a") + frame(false, 1, "b"), received_error, {}},
      {"close", binary("before") + frame(true, 8, std::string("\x03\xe8", 2)), received_error, {"before"}},
      {"assembled message over the limit", frame(false, 2, pattern(limit)) + frame(true, 0, "x"),
       received_error, {}},
      {"frame over the limit",
       std::string("\x82\x7f\x00\x00\x00\x00\x00\x10\x00\x01", 10),
       ":Error in 'parse_websocket_frame': payload of 1048577 bytes over the limit of 1048576", {}},
      {"reserved opcode", frame(true, 3, ""), ":Error in 'parse_websocket_frame': reserved opcode 3", {}},
      {"ping without FIN", std::string("\x09\x00", 2),
       ":Error in 'parse_websocket_frame': control frame (opcode 9) without FIN", {}},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    lower = refc_obj<fake_lower>(new fake_lower());
    user = refc_obj<user_sink>(new user_sink());
    open();
    receive(c.bytes);
    EXPECT_EQ(user->messages, c.delivered);
    EXPECT_EQ(user->errors, std::vector<std::string>{c.reason});
    EXPECT_EQ(lower->disconnects, 1);
    // Nothing is delivered or answered after the end, and it is told once.
    receive(binary("after") + frame(true, 9, "ping"));
    lower->sends.clear();
    next->error(vopa::exception("disconnected"));
    EXPECT_EQ(user->messages, c.delivered);
    EXPECT_EQ(user->errors.size(), 1u);
    EXPECT_TRUE(lower->sends.empty());
  }
}

TEST_F(wstun_transport_test, events_and_controls_pass_through) {
  next->queue_empty();
  EXPECT_EQ(user->queue_empties, 1);
  std::string reply;
  tunnel->ioctl("tcpip::tcp", reply);
  EXPECT_EQ(reply, "lower tcpip::tcp");
  tunnel->disconnect();
  EXPECT_EQ(lower->disconnects, 1);
  // The end of the connection reaches the user once, with its reason.
  next->error(vopa::exception("peer closed"));
  next->error(vopa::exception("again"));
  receive(binary("late"));
  next->queue_empty();
  EXPECT_EQ(user->errors, std::vector<std::string>{"peer closed"});
  EXPECT_TRUE(user->messages.empty());
  EXPECT_EQ(user->queue_empties, 1);
}

TEST_F(wstun_transport_test, a_session_gives_its_connection_to_one_caller_only) {
  refc_obj<socket_test::recording_connect_sink> other(new socket_test::recording_connect_sink());
  refc_obj<vopa::c_wstun::start_session> session(new vopa::c_wstun::start_session(other));
  session->failed(vopa::exception("upgrade refused"));
  EXPECT_EQ(other->reason(), "upgrade refused");
  refc_obj<fake_lower> late(new fake_lower());
  refc_obj<vopa::i_netmt_sink> slot;
  session->connected(late, slot);
  EXPECT_EQ(other->connected_count(), 0);
  EXPECT_FALSE(slot);
  EXPECT_EQ(late->disconnects, 1);
}

}  // namespace
