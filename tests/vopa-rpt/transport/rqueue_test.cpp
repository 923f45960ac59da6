// The reconnect queue: its bytes on the wire, numbering, the handled-tokens,
// the parser at every split, the acknowledgement thresholds on the driven
// clock, acknowledgements and reconnects by table, and the frame caps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "net/handled_probe.h"
#include "netbuf/netbuf.h"
#include "packet/vint.h"
#include "runtime/scheduler_probes.h"
#include "support/exception_text.h"
#include "support/fuzz/input_pieces.h"
#include "support/hex_text.h"
#include "transport/rqueue.h"

namespace {

using qor_test::bytes;
using qor_test::failure_of;
using qor_test::hex;
using strings = std::vector<std::string>;

// Frame headers here count one more than the payload's size, so callers pass that value; zero is
// left free to mark a control frame.
void vint_header(vopa::netbuf& out, unsigned long long value) { vopa::vint_push(out, value, true); }

// One call makes one packet, even for an empty payload. The token is empty because the tests using
// this helper look at bytes and counts, not at when a packet is released.
void push_user(vopa::rqueue& q, const std::string& payload) {
  vopa::netbuf data = vopa::netbuf::from_string(payload);
  vopa::netmt_packet_handled none;
  q.push_by_user(data, none);
}

// The wire bytes need not end at a frame boundary: the queue keeps an unfinished frame until a
// later call completes it. A parse failure passes out of here as an exception, which
// UnreadableStreams catches.
void push_network(vopa::rqueue& q, const std::string& wire) {
  vopa::netbuf data = vopa::netbuf::from_string(wire);
  vopa::netmt_packet_handled none;
  q.push_by_network(data, none);
}

// Everything the queue hands to the network now, one buffer per call.
strings drain_network(vopa::rqueue& q) {
  // Popping has a side effect the tests rely on: it marks each packet as sent, and only sent
  // packets may be acknowledged. An acknowledgement that rides in front of data shares its buffer,
  // so both appear in one string.
  strings out;
  vopa::netbuf buffer;
  vopa::netmt_packet_handled token;
  while (q.pop_for_network(buffer, token)) out.push_back(hex(buffer.to_string()));
  return out;
}

strings drain_user(vopa::rqueue& q) {
  strings out;
  vopa::netbuf buffer;
  vopa::netmt_packet_handled token;
  while (q.pop_for_user(buffer, token)) out.push_back(buffer.to_string());
  return out;
}

// Pins exact bytes. An acknowledgement of 5 is 00 for control, 03 for the body length, 05 01 for
// the number and its byte count, and 00 for the type. The number 0 has no magnitude bytes, just
// the count 00, so its body is two bytes long.
TEST(ReconnectQueue, GoldenBytes) {
  struct row {
    const char* what;
    std::string wire;
    const char* expected;
  };
  vopa::rqueue q;
  push_network(q, bytes("02 7a 02 7a 02 7a 02 7a 02 7a"));  // five packets received
  vopa::netbuf ack5;
  q.flush_packet(ack5);
  vopa::rqueue fresh;
  vopa::netbuf ack0;
  fresh.flush_packet(ack0);
  // Returns hex text, so the rows turn it back into bytes before comparing. For 128 bytes the
  // header is 129, which needs two vint bytes, 81 01; the row keeps those and the first payload
  // byte, 78.
  auto framed = [](const std::string& payload) {
    vopa::rqueue q;
    push_user(q, payload);
    return drain_network(q).at(0);
  };
  const row rows[] = {
      {"acknowledgement of 5", ack5.to_string(), "00 03 05 01 00"},
      {"acknowledgement of 0", ack0.to_string(), "00 02 00 00"},
      {"acknowledgement request", vopa::rq_ack_request_frame().to_string(), "00 02 01 01"},
      {"acknowledgement frame of 5", vopa::rq_ack_frame(5).to_string(), "00 03 05 01 00"},
      {"'abc'", bytes(framed("abc")), "04 61 62 63"},
      {"empty packet", bytes(framed("")), "01"},
      {"128-byte packet", bytes(framed(std::string(128, 'x'))).substr(0, 3), "81 01 78"},
  };
  for (const row& r : rows) EXPECT_EQ(hex(r.wire), r.expected) << r.what;
}

TEST(ReconnectQueue, PacketsGoOutInOrderFromOne) {
  vopa::rqueue q;
  vopa::netbuf out;
  vopa::netmt_packet_handled token;
  EXPECT_FALSE(q.pop_for_network(out, token)) << "nothing pushed";
  for (const char* p : {"a", "bb", "ccc"}) push_user(q, p);
  EXPECT_EQ(drain_network(q), (strings{"02 61", "03 62 62", "04 63 63 63"}));
  EXPECT_EQ(q.waiting_packets(), 0u);
  // Payload bytes alone are counted, without headers: 1 + 2 + 3 = 6. Acknowledging two packets
  // drops "a" and "bb" and leaves the 3 bytes of "ccc".
  EXPECT_EQ(q.unacknowledged_bytes(), 6u);
  q.received_ok(2, false);
  EXPECT_EQ(q.unacknowledged_bytes(), 3u);
}

// A token's name enters the log when its last reference is released, so the log shows how long the
// queue and the takers hold on to it.
TEST(ReconnectQueue, TokensMoveToTheFirstTaker) {
  handled_probe::release_log log;
  vopa::rqueue q;
  {
    vopa::netbuf data = vopa::netbuf::from_string("one");
    vopa::netmt_packet_handled token = handled_probe::token(log, "sent one");
    q.push_by_user(data, token);
    EXPECT_TRUE(token.empty()) << "the reference moved into the queue";
    EXPECT_EQ(data.size(), 0);
  }
  vopa::netbuf out;
  vopa::netmt_packet_handled first;
  ASSERT_TRUE(q.pop_for_network(out, first));
  EXPECT_FALSE(first.empty());
  // The peer reports having received nothing, so the packet already sent becomes due again. Its
  // token left with the first pop, and the sender is therefore told once, however often the packet
  // is resent.
  q.reconnected(0);
  vopa::netmt_packet_handled again;
  ASSERT_TRUE(q.pop_for_network(out, again));
  EXPECT_TRUE(again.empty()) << "a resend carries no token";
  first.reset();
  EXPECT_EQ(log.names(), strings{"sent one"});

  // Every data packet of one received buffer holds the buffer's token.
  {
    vopa::netbuf wire = vopa::netbuf::from_string(bytes("02 61 02 62"));
    vopa::netmt_packet_handled token = handled_probe::token(log, "received");
    q.push_by_network(wire, token);
  }
  // The local token went out of scope with the block above, so the two queued packets are what
  // still keeps "received" from being logged.
  vopa::netmt_packet_handled a, b;
  ASSERT_TRUE(q.pop_for_user(out, a));
  a.reset();
  EXPECT_EQ(log.names().size(), 1u) << "the second packet still holds it";
  ASSERT_TRUE(q.pop_for_user(out, b));
  b.reset();
  EXPECT_EQ(log.names(), (strings{"sent one", "received"}));
}

// A stream of every kind of frame: data, an empty packet, an acknowledgement
// request, an unknown control type, a packet long enough for a two-byte
// header, an acknowledgement.
std::string mixed_stream() {
  // The body 02 01 is the number 2, a type the queue skips without failing. The acknowledgement of
  // 1 is valid only if the reader has already sent a packet, which parse_pieces sees to.
  return bytes("04 61 62 63") + bytes("01") + bytes("00 02 01 01") + bytes("00 02 02 01") +
         bytes("81 01") + std::string(128, 'x') + bytes("00 03 01 01 00") + bytes("02 7a");
}

struct parsed {
  strings packets;
  unsigned long long received = 0;
  unsigned long long unacknowledged = 0;
  bool operator==(const parsed&) const = default;
};

parsed parse_pieces(const std::vector<std::string>& pieces) {
  vopa::rqueue q;
  push_user(q, "mine");
  drain_network(q);  // sent, so the relay's acknowledgement of 1 is valid
  for (const std::string& piece : pieces) push_network(q, piece);
  // The braces evaluate from left to right, so the packets are drained before the counts are read.
  // Draining doesn't lower received_state, which counts packets as they are parsed.
  return {drain_user(q), q.received_state(), q.unacknowledged_bytes()};
}

TEST(ReconnectQueue, EverySplitParsesAsTheWhole) {
  const std::string wire = mixed_stream();
  const parsed whole = parse_pieces({wire});
  EXPECT_EQ(whole.packets, (strings{"abc", "", std::string(128, 'x'), "z"}));
  EXPECT_EQ(whole.received, 4u);
  EXPECT_EQ(whole.unacknowledged, 0u) << "the relay acknowledged the one packet";
  // Both ends are included, so an empty buffer is also pushed before and after the whole stream.
  // The other cuts fall inside headers, control bodies and payloads, where the parser must resume
  // from what it kept.
  for (std::size_t at = 0; at <= wire.size(); ++at)
    EXPECT_EQ(parse_pieces({wire.substr(0, at), wire.substr(at)}), whole) << "split at " << at;
  std::vector<std::string> pieces;
  qor::fuzz::for_each_piece(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(),
                            [&](const uint8_t* p, std::size_t n) { pieces.emplace_back(reinterpret_cast<const char*>(p), n); });
  EXPECT_EQ(parse_pieces(pieces), whole);
}

// With a packet waiting, whether an acknowledgement rides in front of it
// after so many received bytes and so many ms on the driven clock.
TEST(ReconnectQueue, AcknowledgementThresholds) {
  struct row {
    int received_bytes;
    long long after_ms;
    bool acknowledged;
  };
  // Both limits must be exceeded, not just reached: 65536 bytes or 5000 ms give no
  // acknowledgement, one more does. With nothing received, no waiting time brings one on.
  const row rows[] = {
      {65536, 0, false}, {65537, 0, true}, {1, 5000, false}, {1, 5001, true}, {0, 6000, false},
  };
  for (const row& r : rows) {
    // The clock is in place before the queue is made, so that the queue's times and the later
    // advance share one scale.
    sched_test::driven_clock clock(100000);
    vopa::rqueue q;
    if (r.received_bytes > 0) {
      vopa::netbuf payload = vopa::netbuf::from_string(std::string(static_cast<std::size_t>(r.received_bytes), 'r'));
      // Adds the header in place. The three header bytes don't count towards the threshold: 65536
      // payload bytes make a frame of 65539 and still bring no acknowledgement.
      vopa::rq_frame_data(payload);
      vopa::netmt_packet_handled none;
      q.push_by_network(payload, none);
    }
    clock.advance(r.after_ms);
    push_user(q, "x");
    const strings out = drain_network(q);
    ASSERT_EQ(out.size(), 1u);
    const std::string expected = r.acknowledged ? "00 03 01 01 00 02 78" : "02 78";
    EXPECT_EQ(out[0], expected) << r.received_bytes << " bytes, " << r.after_ms << " ms";
  }
}

TEST(ReconnectQueue, AcknowledgementRequests) {
  vopa::rqueue q;
  push_network(q, vopa::rq_ack_request_frame().to_string());
  EXPECT_EQ(drain_network(q), strings{}) << "nothing unacknowledged: the request is dropped";

  // Now one packet is unacknowledged, so the request counts. Unlike an acknowledgement due by
  // threshold, the answer doesn't ride in front of the data but follows in a buffer of its own.
  push_network(q, bytes("02 61") + vopa::rq_ack_request_frame().to_string());
  push_user(q, "b");
  EXPECT_EQ(drain_network(q), (strings{"02 62", "00 03 01 01 00"}))
      << "the waiting data alone, then the acknowledgement alone";
  EXPECT_EQ(drain_network(q), strings{}) << "answered once";
}

TEST(ReconnectQueue, Acknowledgements) {
  struct row {
    std::vector<unsigned long long> counts;  // acknowledged in turn after 3 of 4 were sent
    bool refused;                            // the last one
    unsigned long long unacknowledged;       // bytes left
  };
  // Three packets are sent and "d" still waits, yet its byte is counted too: acknowledging 1
  // leaves 3. A repeated count is accepted, one beyond the sent or below an earlier one is
  // refused, and a refusal drops nothing, so {4} leaves all 4 bytes.
  const row rows[] = {
      {{1}, false, 3},   {{3}, false, 1},   {{4}, true, 4},        {{2, 2}, false, 2},
      {{2, 1}, true, 2}, {{0}, false, 4},   {{3, 3, 2}, true, 1},
  };
  for (const row& r : rows) {
    vopa::rqueue q;
    for (const char* p : {"a", "b", "c", "d"}) push_user(q, p);
    vopa::netbuf out;
    vopa::netmt_packet_handled token;
    for (int i = 0; i < 3; ++i) q.pop_for_network(out, token);
    std::string failure;
    // Keeps the outcome of the last count; the ones before it set up the state it is judged
    // against.
    for (unsigned long long count : r.counts) failure = failure_of([&] { q.received_ok(count, false); });
    EXPECT_EQ(failure, r.refused ? ":Error in 'received_ok'" : "") << ::testing::PrintToString(r.counts);
    EXPECT_EQ(q.unacknowledged_bytes(), r.unacknowledged) << ::testing::PrintToString(r.counts);
  }
  // Lower than an earlier one with nothing left to drop: still refused.
  vopa::rqueue q;
  push_user(q, "a");
  drain_network(q);
  q.received_ok(1, false);
  EXPECT_EQ(failure_of([&] { q.received_ok(0, false); }), ":Error in 'received_ok'");
}

TEST(ReconnectQueue, ReconnectedResendsWhatThePeerMisses) {
  struct row {
    int sent;  // of the five pushed; two of them acknowledged
    unsigned long long peer_received;
    bool refused;
    strings next_out;
    unsigned long long unacknowledged;
  };
  // After two acknowledgements "c", "d" and "e" are kept. With 4 sent and a peer that has 3, "c"
  // is dropped, "d" is resent and "e" follows for the first time, 2 bytes in all. A refused count
  // changes nothing: "e" alone goes out and 3 bytes stay.
  const row rows[] = {
      {4, 2, false, {"02 63", "02 64", "02 65"}, 3},
      {4, 3, false, {"02 64", "02 65"}, 2},
      {4, 4, false, {"02 65"}, 1},
      {4, 1, true, {"02 65"}, 3},  // below the acknowledged: the packet after it is gone
      {4, 5, true, {"02 65"}, 3},  // beyond what was sent
      {5, 5, false, {}, 0},        // everything: nothing to resend, nothing kept
  };
  for (const row& r : rows) {
    vopa::rqueue q;
    for (const char* p : {"a", "b", "c", "d", "e"}) push_user(q, p);
    vopa::netbuf out;
    vopa::netmt_packet_handled token;
    for (int i = 0; i < r.sent; ++i) q.pop_for_network(out, token);
    q.received_ok(2, false);
    // The peer's count goes through the same check as an acknowledgement, which is why the failure
    // names 'received_ok'.
    EXPECT_EQ(failure_of([&] { q.reconnected(r.peer_received); }), r.refused ? ":Error in 'received_ok'" : "")
        << r.sent << " sent, peer has " << r.peer_received;
    EXPECT_EQ(q.unacknowledged_bytes(), r.unacknowledged) << r.sent << " sent, peer has " << r.peer_received;
    EXPECT_EQ(drain_network(q), r.next_out) << r.sent << " sent, peer has " << r.peer_received;
  }
}

TEST(ReconnectQueue, ReconnectedDropsAFrameCutOffAndKeepsTheNumbering) {
  vopa::rqueue q;
  // The header 06 promises five bytes and two arrive. If they were kept, the next push would be
  // swallowed as more of that payload and "z" would never come out.
  push_network(q, bytes("02 61 06 62 62"));  // one packet, then a frame cut off
  q.reconnected(0);
  push_network(q, bytes("02 7a"));
  EXPECT_EQ(drain_user(q), (strings{"a", "z"}));
  EXPECT_EQ(q.received_state(), 2u);
  // The acknowledgement state starts afresh: no acknowledgement rides along.
  push_user(q, "x");
  EXPECT_EQ(drain_network(q), strings{"02 78"});
}

TEST(ReconnectQueue, UnreadableStreams) {
  struct row {
    const char* what;
    std::string wire;
    const char* failure;  // part of the failure text; "" for none
    unsigned long long received;
  };
  std::string largest_data;
  vopa::netbuf header;
  // The header is the payload size plus one, so this is the largest value accepted and the +2
  // below is the first one refused. The limit is judged from the header, before any payload
  // arrives.
  vint_header(header, static_cast<unsigned long long>(vopa::rq_max_data_frame) + 1);
  largest_data = header.to_string();
  vopa::netbuf over;
  vint_header(over, static_cast<unsigned long long>(vopa::rq_max_data_frame) + 2);
  const row rows[] = {
      {"data frame of 64 MiB, its header alone", largest_data, "", 0},
      {"data frame over 64 MiB", bytes("02 61") + over.to_string(), "'rq_frame'", 1},
      {"control body of 256 bytes", bytes("00 80 02") + std::string(254, '\0') + bytes("02 01"), "", 0},
      {"control body over 256 bytes", bytes("00 81 02"), "'rq_frame'", 0},
      {"control body too short", bytes("00 00"), "error parsing packet", 0},
      {"acknowledgement beyond what was sent", bytes("02 61 00 03 01 01 00"), "'received_ok'", 1},
      {"header over ten bytes", std::string(11, '\x80'), "'vint_read_front'", 0},
  };
  // Packets ahead of the bad frame stay counted: "02 61" before an oversized header or a wrong
  // acknowledgement leaves received_state at 1.
  for (const row& r : rows) {
    vopa::rqueue q;
    const std::string failure = failure_of([&] { push_network(q, r.wire); });
    if (*r.failure)
      EXPECT_NE(failure.find(r.failure), std::string::npos) << r.what << ": " << failure;
    else
      EXPECT_EQ(failure, "") << r.what;
    EXPECT_EQ(q.received_state(), r.received) << r.what;
  }
}

}  // namespace
