/*
 * Runs a real multiplexer against a scripted relay after a completed handshake and checks how data
 * travels on its channels. The tests open ECHO channels, send through the multiplexer or make the
 * relay send, then compare what the sink collected with what the relay observed. They cover
 * concurrent senders, payloads at the size bound, the split between plain and TLS traffic, delay
 * measurement and silence after a disconnect.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "mux/mux_frame.h"
#include "mux/mux_test_support.h"
#include "mux/rpt_mux.h"
#include "support/held_clock.h"

namespace {

using namespace mux_test;

class MuxChannels : public ::testing::Test {
 protected:
  // Declared in the fixture so that it outlives the connection objects, which are local to the
  // tests.
  mux_environment env;
};

std::string message(int sender, int index) {
  // Lengths run from 1 up to at most 3000 letters: index 81 gives 2998 and index 82 wraps to 35.
  // The letter tells the sender and the number the position, so lost, repeated or reordered
  // messages change the text.
  return std::string(1 + (index * 37) % 3000, static_cast<char>('a' + sender)) +
         std::to_string(index) + ";";
}

// Both senders' records go through one TLS engine: interleaved records
// would break the relay's TLS.
TEST_F(MuxChannels, TwoThreadsFloodingTlsChannelsArriveByteExact) {
  connection conn(standin_script());
  ASSERT_EQ(conn.start(), "");
  const long long channels[] = {conn.mux->open_channel("ECHO", true),
                                conn.mux->open_channel("ECHO", true)};
  constexpr int count = 1500;
  std::string expected[2];
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < count; ++i) expected[s] += message(s, i);

  std::vector<std::thread> senders;
  for (int s = 0; s < 2; ++s) {
    senders.emplace_back([&, s] {
      try {
        for (int i = 0; i < count; ++i)
          conn.mux->send(channels[s], vopa::netbuf::from_string(message(s, i)), false);
      } catch (const vopa::exception& e) {
        // An exception that left the thread function would end the whole test program, so it is
        // reported as a failure here.
        ADD_FAILURE() << "send: " << e.what();
      }
    });
  }
  for (std::thread& t : senders) t.join();
  for (int s = 0; s < 2; ++s) {
    // The wait also returns when the multiplexer breaks or the minute is over; the comparison then
    // fails on the shorter text.
    EXPECT_EQ(conn.sink->wait_for(channels[s], expected[s].size()), expected[s]);
  }
  const auto seen = conn.relay->observed();
  EXPECT_FALSE(seen.tls_failed);
  EXPECT_EQ(conn.sink->broken_count(), 0);
}

TEST_F(MuxChannels, LargestTlsPayloadArrivesWholeWithinTheFrameBound) {
  connection conn(standin_script());
  ASSERT_EQ(conn.start(), "");
  const long long channel = conn.mux->open_channel("ECHO", true);
  // The inner frame nearly fills the bound by itself. TLS adds its own bytes to the records, so
  // the encrypted data no longer fits one outer frame and has to be spread over several.
  const int size = 0xFFFFFF - 8;
  std::string payload(size, 'q');
  // Changing a byte at every 4093rd position makes swapped or shifted pieces visible, which a run
  // of equal letters would hide.
  for (int i = 0; i < size; i += 4093) payload[i] = static_cast<char>(i);
  conn.mux->send(channel, vopa::netbuf::from_string(payload), false);
  EXPECT_EQ(conn.sink->wait_for(channel, payload.size()) == payload, true);
  const auto seen = conn.relay->observed();
  EXPECT_FALSE(seen.tls_failed);
  EXPECT_LE(seen.largest_frame, vopa::mux_frame::max_length);
  ASSERT_FALSE(seen.inner_sizes.empty());
  EXPECT_EQ(seen.inner_sizes.back(), static_cast<size_t>(size));

  std::string too_big(vopa::mux_frame::max_payload(channel) + 1, 'x');
  EXPECT_THROW(conn.mux->send(channel, vopa::netbuf::from_string(too_big), false), vopa::exception);
  EXPECT_EQ(conn.sink->broken_count(), 0) << "a refused send leaves the multiplexer up";
}

TEST_F(MuxChannels, PingStealthTravelsPlainAndControlInsideTls) {
  connection conn(standin_script());
  ASSERT_EQ(conn.start(), "");
  conn.mux->ping(vopa::netbuf::from_string("p"));
  conn.mux->send(0, vopa::netbuf::from_string(control("", "ping-stealth")), true);
  conn.relay->settle();
  const auto seen = conn.relay->observed();
  // The ordinary ping is seen as a command, while ping-stealth was sent on channel 0 and shows up
  // among the plain payloads.
  EXPECT_EQ(seen.commands.back(), "ping");
  EXPECT_NE(seen.plain_payloads.count(0), 0u);
}

TEST_F(MuxChannels, TrafficCountsFromTheFirstBufferedByte) {
  connection conn(standin_script());
  ASSERT_EQ(conn.start(), "");
  const long long channel = conn.mux->open_channel("ECHO", false);
  qor_test::held_clock clock{1000};
  const std::string first =
      vopa::mux_frame::encode(channel, vopa::netbuf::from_string("abcd")).to_string();
  const std::string second =
      vopa::mux_frame::encode(channel, vopa::netbuf::from_string("ef")).to_string();
  // The handshake may have reported traffic already, so only entries after this count are
  // examined.
  const size_t before = conn.sink->traffic_seen().size();
  // These two bytes are the length and the channel, so timing starts before any payload has
  // arrived.
  conn.relay->send_raw(first.substr(0, 2));
  conn.relay->settle();
  clock.advance(30);
  conn.relay->send_raw(first.substr(2) + second);
  EXPECT_EQ(conn.sink->wait_for(channel, 6), "abcdef");
  const auto seen = conn.sink->traffic_seen();
  ASSERT_EQ(seen.size(), before + 2);
  EXPECT_EQ(seen[before], std::make_pair(4LL, 30LL)) << "split frame: since its first byte";
  // The second frame came in the same piece as the rest of the first, and the clock has not moved
  // since, hence a delay of 0.
  EXPECT_EQ(seen[before + 1], std::make_pair(2LL, 0LL)) << "from when the first was taken";
}

TEST_F(MuxChannels, AfterDisconnectNothingReachesTheSink) {
  connection conn(standin_script());
  ASSERT_EQ(conn.start(), "");
  const long long channel = conn.mux->open_channel("ECHO", false);
  conn.mux->disconnect();
  // A repeated disconnect must be harmless: the sink is told of the break once, not twice.
  conn.mux->disconnect();
  EXPECT_EQ(conn.sink->broken_count(), 1);
  conn.relay->send_plain(channel, "late");
  conn.relay->settle();
  EXPECT_EQ(conn.sink->data(channel), "");
  EXPECT_THROW(conn.mux->send(channel, vopa::netbuf::from_string("x"), false), vopa::exception);
}

}  // namespace
