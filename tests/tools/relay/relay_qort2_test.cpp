// The relay's "QORT2" pairing: two clients' session channels joined on
// request, bytes passed on unchanged both ways, bounded before the pairing.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "packet/packet.h"
#include "support/relay_test_state.h"
#include "tests/tools/relay/mux_test_client.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/qort2_pairing.h"
#include "tools/relay/relay_standin.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using relay_test::mux_test_client;

// Checks that a relay can join channels of two connections and pass their bytes on unchanged. Each
// client opens channel 2 with the message built here, whose leading false goes with the use of
// send_plain afterwards. A test then names the two ends as connection and channel, and whatever
// one client sends comes out at the other. Bytes sent before the pairing are held up to a bound,
// and the end of one client's stream closes its partner's channel.
std::string open_session() {
  std::string message;
  vopa::vopa_packet<bool>::push(message, false);
  vopa::vopa_packet<std::string>::push(message, std::string("QORT2"));
  vopa::vopa_packet<long long>::push(message, 2);
  vopa::vopa_packet<std::string>::push(message, std::string("open"));
  return message;
}

class pairing_relay {
 public:
  // options() uses `pairing` and `events` while `relay` is being initialized, so both must stay
  // declared before it. They are then also destroyed after it.
  pairing_relay() : relay(options()) {}

  relay_standin_options options() {
    relay_standin_options made;
    made.credentials = qor_test::relay_test_credentials();
    made.events = events.listener();
    mux_settings mux;
    pairing.add_to(mux.services);
    made.mux = mux;
    return made;
  }
  // A client with "QORT2" open on channel 2, as connection `number`.
  std::unique_ptr<mux_test_client> session(int number) {
    auto client = std::make_unique<mux_test_client>(relay.port());
    EXPECT_EQ(client->request().rfind("HTTP/1.0 200 OK", 0), 0u);
    EXPECT_TRUE(client->start_tls(qor_test::relay_test_credentials().ca_certificate));
    client->send_secure(0, open_session());
    EXPECT_TRUE(events.wait_for(
        [&](const relay_event& e) { return e.name == "open" && e.connection == number; }, 10000ms));
    return client;
  }
  // Returns one frame's payload, which may be only a part of what the other client sent at once;
  // without a frame it records a failure and returns an empty string.
  static std::string next_bytes(mux_test_client& client) {
    std::optional<mux_test_client::received_frame> got = client.next();
    EXPECT_TRUE(got);
    if (!got) return "";
    EXPECT_EQ(got->channel, 2u);
    return got->payload;
  }

  qort2_pairing pairing;
  event_queue events;
  relay_standin relay;
};

TEST(Qort2Pairing, PairedChannelsCarryOpaqueBytesBothWays) {
  pairing_relay relay;
  std::unique_ptr<mux_test_client> a = relay.session(1);
  std::unique_ptr<mux_test_client> b = relay.session(2);
  // 100000 bytes stay well below max_buffered, so they can wait for the pairing without ending the
  // channel.
  const std::string early(100000, '\x16');
  a->send_plain(2, early);
  // A channel cannot be paired with itself, nor with connection 3, which does not exist. Neither
  // refusal uses up {1, 2}, as the pairing that follows succeeds.
  EXPECT_FALSE(relay.pairing.pair({1, 2}, {1, 2}));
  EXPECT_FALSE(relay.pairing.pair({1, 2}, {3, 2}));
  // The early bytes are kept, or passed on once the pairing is there.
  ASSERT_TRUE(relay.pairing.pair({1, 2}, {2, 2}));
  // Both ends are taken now, and naming them in the opposite order makes no difference.
  EXPECT_FALSE(relay.pairing.pair({2, 2}, {1, 2}));
  std::string got;
  while (got.size() < early.size()) got += pairing_relay::next_bytes(*b);
  EXPECT_TRUE(got == early);
  b->send_plain(2, std::string("\x17\x03\x03", 3));
  EXPECT_EQ(pairing_relay::next_bytes(*a), std::string("\x17\x03\x03", 3));
  a->send_plain(2, "after");
  EXPECT_EQ(pairing_relay::next_bytes(*b), "after");

  a.reset();  // the stream ends: its partner's channel is closed
  std::optional<mux_test_client::received_frame> closed = b->next();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->channel, 0u);
  std::string command;
  vopa::vopa_packet<std::string>::pop(closed->payload, command);
  EXPECT_EQ(command, "channel-closed");
}

TEST(Qort2Pairing, MoreThanOneMebibyteBeforePairingEndsTheChannel) {
  pairing_relay relay;
  std::unique_ptr<mux_test_client> a = relay.session(1);
  // The first send alone reaches the bound exactly, and the "y" goes one byte past it. No second
  // client exists, so nothing can drain the buffer.
  a->send_plain(2, std::string(qort2_pairing::max_buffered, 'x'));
  a->send_plain(2, "y");
  std::optional<mux_test_client::received_frame> refused = a->next();
  ASSERT_TRUE(refused);
  // The refusal comes on channel 0, and its command was pushed last, so it is the first value
  // popped.
  EXPECT_EQ(refused->channel, 0u);
  std::string command;
  vopa::vopa_packet<std::string>::pop(refused->payload, command);
  EXPECT_EQ(command, "channel-error");
}

}  // namespace
}  // namespace standin
