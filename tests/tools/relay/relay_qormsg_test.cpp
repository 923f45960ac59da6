// The relay's "QORMSG" service: named messages recorded as they arrive and
// pushed to a connection's client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "support/hex_text.h"
#include "support/relay_test_state.h"
#include "support/wait_until.h"
#include "tests/tools/relay/mux_test_client.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/qormsg_hub.h"
#include "tools/relay/relay_standin.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using qor_test::bytes;
using qor_test::hex;
using relay_test::mux_test_client;

// Checks a service of named messages, first its byte layout and then a running relay. A message is
// read from its end: in 61 62 63 68 61 74 04 01 00 the last 00 is the reserved zero, 01 says the
// name's length takes one byte, 04 is that length, then comes chat, and the ab left in front is
// the arguments. The service tests join a hub and an event queue to a relay, take clients through
// request, TLS and open in that order, and compare what was sent with what the hub keeps and the
// events tell.
TEST(QormsgCodec, MessagesEndWithTheNameAndAReservedZero) {
  EXPECT_EQ(hex(qormsg_hub::encode("x", "")), "78 01 01 00");
  EXPECT_EQ(hex(qormsg_hub::encode("chat", "ab")), "61 62 63 68 61 74 04 01 00");
  // The tail 05 01 is a reserved number of 5 held in one byte: decoding accepts it, although
  // encoding writes zero.
  const qormsg_hub::message got = qormsg_hub::decode(bytes("61 62 63 68 61 74 04 01 05 01"));
  EXPECT_EQ(got.name, "chat");
  EXPECT_EQ(got.arguments, "ab");
  // The empty string lacks even the reserved number, 00 has that but no name, and 78 05 01 00
  // claims a five-byte name with one byte there.
  for (const std::string& bad : {std::string(), bytes("00"), bytes("78 05 01 00")})
    EXPECT_THROW(qormsg_hub::decode(bad), vopa::exception) << hex(bad);
}

// Packet values are popped from the end, so the reader meets "open" first, then channel 2, then
// the service name. The 2 must match the channel the tests send on afterwards, and the leading
// true goes with their use of send_secure.
std::string open_msg() {
  std::string message;
  vopa::vopa_packet<bool>::push(message, true);
  vopa::vopa_packet<std::string>::push(message, std::string("QORMSG"));
  vopa::vopa_packet<long long>::push(message, 2);
  vopa::vopa_packet<std::string>::push(message, std::string("open"));
  return message;
}

TEST(QormsgService, RecordsMessagesAndPushesThemBack) {
  // The hub and the events are declared before the relay and so destroyed after it, which matters
  // because the relay's services and listener report into them while it runs.
  qormsg_hub hub;
  event_queue events;
  relay_standin_options options;
  options.credentials = qor_test::relay_test_credentials();
  options.events = events.listener();
  mux_settings mux;
  hub.add_to(mux.services);
  options.mux = mux;
  relay_standin relay(options);

  mux_test_client client(relay.port());
  ASSERT_EQ(client.request().rfind("HTTP/1.0 200 OK", 0), 0u);
  ASSERT_TRUE(client.start_tls(qor_test::relay_test_credentials().ca_certificate));
  client.send_secure(0, open_msg());
  client.send_secure(2, bytes("78 01 01 00"));
  client.send_secure(2, qormsg_hub::encode("note", "args"));
  const std::vector<qormsg_hub::message> got = hub.wait_for(2, 10000ms);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].connection, 1);
  EXPECT_EQ(got[0].name, "x");
  EXPECT_EQ(got[0].arguments, "");
  EXPECT_EQ(got[1].name, "note");
  EXPECT_EQ(got[1].arguments, "args");
  EXPECT_EQ(got[1].size, 4u);
  // Size 4 singles out the "note" message, since "x" has no arguments and so size 0.
  EXPECT_TRUE(events.wait_for([](const relay_event& e) { return e.name == "message" && e.field("size") == "4"; },
                              10000ms));

  // The only client is connection 1, so a push to connection 2 finds no channel and returns false.
  EXPECT_FALSE(hub.push(2, "chat_live"));
  ASSERT_TRUE(hub.push(1, "chat_live", "hi"));
  std::optional<mux_test_client::received_frame> pushed = client.next();
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->channel, 2u);
  EXPECT_TRUE(pushed->secure);
  EXPECT_EQ(pushed->payload, qormsg_hub::encode("chat_live", "hi"));

  // A lone 05 announces five bytes that are not there, so it cannot be decoded. The refusal
  // arrives on channel 0, not on the service's channel 2.
  client.send_secure(2, bytes("05"));
  std::optional<mux_test_client::received_frame> refused = client.next();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->channel, 0u);
  std::string command;
  vopa::vopa_packet<std::string>::pop(refused->payload, command);
  EXPECT_EQ(command, "channel-error");
}

// A recording upload and the live chat carry what the customer's screen
// and chat showed: the relay keeps their sizes, per connection their count
// and total, and tells nothing of their bytes.
TEST(QormsgService, KeepsRecordingsAndLiveChatBySizeOnly) {
  qormsg_hub hub;
  event_queue events;
  relay_standin_options options;
  options.credentials = qor_test::relay_test_credentials();
  options.events = events.listener();
  mux_settings mux;
  hub.add_to(mux.services);
  options.mux = mux;
  relay_standin relay(options);

  // `client` is an index from 0 while the relay numbers connections from 1, so client 0 is
  // connection 1. Its "rec" sizes add up to 16384 + 16384 + 7232 = 40000.
  const struct {
    int client;
    std::string name;
    std::size_t size;
  } sent[] = {{0, "rec", 16384}, {0, "rec", 16384}, {1, "rec", 7232}, {0, "chat_live", 9}, {0, "rec", 7232}};
  std::vector<std::unique_ptr<mux_test_client>> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(std::make_unique<mux_test_client>(relay.port()));
    ASSERT_EQ(clients.back()->request().rfind("HTTP/1.0 200 OK", 0), 0u);
    ASSERT_TRUE(clients.back()->start_tls(qor_test::relay_test_credentials().ca_certificate));
    clients.back()->send_secure(0, open_msg());
  }
  for (const auto& each : sent)
    clients[each.client]->send_secure(2, qormsg_hub::encode(each.name, std::string(each.size, 'S')));
  const std::vector<qormsg_hub::message> got = hub.wait_for(std::size(sent), 10000ms);
  ASSERT_EQ(got.size(), std::size(sent));
  // Two connections feed the hub at once, so their messages may interleave; the loop checks only
  // what holds whatever the order.
  for (const qormsg_hub::message& each : got) {
    EXPECT_EQ(each.arguments, "") << each.name;
    EXPECT_GT(each.size, 0u);
  }
  EXPECT_EQ(hub.kept(1, "rec").count, 3u);
  EXPECT_EQ(hub.kept(1, "rec").bytes, 16384u + 16384u + 7232u);
  EXPECT_EQ(hub.kept(2, "rec").count, 1u);
  EXPECT_EQ(hub.kept(2, "rec").bytes, 7232u);
  EXPECT_EQ(hub.kept(1, "chat_live").count, 1u);
  EXPECT_EQ(hub.kept(1, "chat_live").bytes, 9u);
  EXPECT_EQ(hub.kept(2, "chat_live").count, 0u);

  // The hub keeps a message before the relay tells of it: wait for the
  // last event too.
  std::vector<std::string> told;
  // Each try rebuilds the list from all events so far, hence the clear. Connection 1 sent four of
  // the five messages, and keeping to one connection gives an order that can be compared.
  const auto told_so_far = [&] {
    told.clear();
    for (const relay_event& e : events.events())
      if (e.name == "message" && e.connection == 1) told.push_back(e.json());
    return told.size() >= 4;
  };
  EXPECT_TRUE(qor_test::wait_until(told_so_far, 10000ms));
  // Builds the whole JSON text, so an extra field carrying message bytes would fail the
  // comparison. Count and total run per name: "chat_live" starts at 1 and 9 between the second and
  // third "rec".
  const auto event = [](const std::string& name, const char* size, const char* count, const char* total) {
    return "{\"event\":\"message\",\"conn\":1,\"name\":\"" + name + "\",\"size\":\"" + size +
           "\",\"count\":\"" + count + "\",\"total\":\"" + total + "\"}";
  };
  EXPECT_EQ(told, (std::vector<std::string>{event("rec", "16384", "1", "16384"),
                                            event("rec", "16384", "2", "32768"),
                                            event("chat_live", "9", "1", "9"),
                                            event("rec", "7232", "3", "40000")}));
}

}  // namespace
}  // namespace standin
