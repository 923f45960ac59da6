/*
 * Exercises mux_control in both directions: a table of messages is decoded and compared field by
 * field, a second table holds messages that must throw, and built messages are compared byte for
 * byte with packets pushed by hand. Arguments come before the command name in a message, so the
 * tests write them in that order.
 */
#include "mux/mux_control.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "mux/scripted_relay.h"
#include "packet/packet.h"

namespace {

using mux_test::control;
using vopa::mux_control;
using vopa::netbuf;

std::string packed_ll(long long value) {
  std::string out;
  vopa::vopa_packet<long long>::push(out, value);
  return out;
}
std::string packed_string(const std::string& value) {
  std::string out;
  vopa::vopa_packet<std::string>::push(out, value);
  return out;
}

TEST(MuxControl, DecodesTheReceivedCommands) {
  struct {
    std::string message;
    // A field that the command does not carry is expected at its default: channel 0, empty text,
    // empty payload. For channel-error the text is pushed before the channel.
    mux_control::kind type;
    long long channel;
    std::string text;
    std::string payload;
  } cases[] = {
      {control(packed_ll(7), "channel-closed"), mux_control::kind::channel_closed, 7, "", ""},
      {control(packed_string("no such service") + packed_ll(5), "channel-error"),
       mux_control::kind::channel_error, 5, "no such service", ""},
      {control(mux_test::packed_netbuf("abc"), "pong"), mux_control::kind::pong, 0, "", "abc"},
      {control("", "pong-stealth"), mux_control::kind::pong_stealth, 0, "", ""},
      {control(mux_test::packed_netbuf("k"), "connection-keys"), mux_control::kind::connection_keys,
       0, "", "k"},
      {control("", "connection-keys-cached"), mux_control::kind::connection_keys_cached, 0, "", ""},
      {control("junk that is never read", "shutdown"), mux_control::kind::other, 0, "", ""},
  };
  for (const auto& c : cases) {
    const mux_control m = mux_control::decode(netbuf::from_string(c.message));
    EXPECT_EQ(m.type, c.type) << m.command;
    EXPECT_EQ(m.channel, c.channel) << m.command;
    EXPECT_EQ(m.text, c.text) << m.command;
    EXPECT_EQ(m.payload.to_string(), c.payload) << m.command;
  }
}

TEST(MuxControl, MalformedMessagesThrow) {
  // The third case names channel-closed without a channel, and the fourth gives channel-error a
  // channel but no text. A known command with missing arguments has to throw instead of decoding
  // with defaults.
  const std::string cases[] = {
      "",
      std::string("\x05\x01", 2),
      control("", "channel-closed"),
      control(packed_ll(5), "channel-error"),
      control(std::string("\x7f\x00\x00\x00\x04", 5), "pong"),
  };
  for (const std::string& c : cases) {
    EXPECT_THROW(mux_control::decode(netbuf::from_string(c)), vopa::exception) << c.size();
  }
}

TEST(MuxControl, OpenPushesTlsServiceChannelThenTheCommand) {
  std::string expected;
  // The push order is the wire order: TLS flag, service, channel, then the command last. Swapping
  // two pushes changes the bytes even though the same values are present.
  vopa::vopa_packet<bool>::push(expected, true);
  vopa::vopa_packet<std::string>::push(expected, "QORRPC");
  vopa::vopa_packet<long long>::push(expected, 2);
  vopa::vopa_packet<std::string>::push(expected, "open");
  EXPECT_EQ(mux_control::open(true, "QORRPC", 2).to_string(), expected);
  EXPECT_EQ(mux_control::ping_stealth().to_string(), packed_string("ping-stealth"));
}

}  // namespace
