// The relay's "QORMSG" service: named messages recorded as they arrive and
// pushed to a connection's client.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "support/hex_text.h"
#include "support/relay_test_state.h"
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

TEST(QormsgCodec, MessagesEndWithTheNameAndAReservedZero) {
  EXPECT_EQ(hex(qormsg_hub::encode("x", "")), "78 01 01 00");
  EXPECT_EQ(hex(qormsg_hub::encode("chat", "ab")), "61 62 63 68 61 74 04 01 00");
  const qormsg_hub::message got = qormsg_hub::decode(bytes("61 62 63 68 61 74 04 01 05 01"));
  EXPECT_EQ(got.name, "chat");
  EXPECT_EQ(got.arguments, "ab");
  for (const std::string& bad : {std::string(), bytes("00"), bytes("78 05 01 00")})
    EXPECT_THROW(qormsg_hub::decode(bad), vopa::exception) << hex(bad);
}

std::string open_msg() {
  std::string message;
  vopa::vopa_packet<bool>::push(message, true);
  vopa::vopa_packet<std::string>::push(message, std::string("QORMSG"));
  vopa::vopa_packet<long long>::push(message, 2);
  vopa::vopa_packet<std::string>::push(message, std::string("open"));
  return message;
}

TEST(QormsgService, RecordsMessagesAndPushesThemBack) {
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
  client.send_secure(2, qormsg_hub::encode("rec", "args"));
  const std::vector<qormsg_hub::message> got = hub.wait_for(2, 10000ms);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].connection, 1);
  EXPECT_EQ(got[0].name, "x");
  EXPECT_EQ(got[0].arguments, "");
  EXPECT_EQ(got[1].name, "rec");
  EXPECT_EQ(got[1].arguments, "args");
  EXPECT_TRUE(events.wait_for([](const relay_event& e) { return e.name == "message" && e.field("size") == "4"; },
                              10000ms));

  EXPECT_FALSE(hub.push(2, "chat_live"));
  ASSERT_TRUE(hub.push(1, "chat_live", "hi"));
  std::optional<mux_test_client::received_frame> pushed = client.next();
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->channel, 2u);
  EXPECT_TRUE(pushed->secure);
  EXPECT_EQ(pushed->payload, qormsg_hub::encode("chat_live", "hi"));

  client.send_secure(2, bytes("05"));
  std::optional<mux_test_client::received_frame> refused = client.next();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->channel, 0u);
  std::string command;
  vopa::vopa_packet<std::string>::pop(refused->payload, command);
  EXPECT_EQ(command, "channel-error");
}

}  // namespace
}  // namespace standin
