// The relay's MUXV2 streams against a client written here: the handshake,
// TLS channel 1 trusting the relay's CA, the connection keys, control
// messages and the test echo service.
#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "support/relay_test_state.h"
#include "tests/tools/relay/mux_test_client.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/mux_answer.h"
#include "tools/relay/relay_standin.h"
#include "tools/relay/test_services.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using relay_test::mux_test_client;

constexpr std::chrono::milliseconds event_limit{10000};

std::string field(const std::string& head, const std::string& name) {
  const std::string start = "\r\n" + name + ": ";
  const std::size_t at = head.find(start);
  if (at == std::string::npos) return "";
  const std::size_t from = at + start.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

std::map<std::string, std::string> string_map(std::string packed) {
  std::map<std::string, std::string> entries;
  vopa::vopa_packet<std::map<std::string, std::string>>::pop(packed, entries);
  return entries;
}

std::string command_of(std::string& message) {
  std::string command;
  vopa::vopa_packet<std::string>::pop(message, command);
  return command;
}

std::string push_string(std::string message, const std::string& value) {
  vopa::vopa_packet<std::string>::push(message, value);
  return message;
}

std::string open_message(bool tls, const std::string& service, long long channel) {
  std::string message;
  vopa::vopa_packet<bool>::push(message, tls);
  vopa::vopa_packet<std::string>::push(message, service);
  vopa::vopa_packet<long long>::push(message, channel);
  return push_string(message, "open");
}

std::string keys_message(const std::string& hash) { return push_string(push_string("", hash), "connection-keys"); }

mux_settings with_test_services() {
  mux_settings mux;
  mux.services = test_services();
  return mux;
}

// The relay in process with the test CA, serving MUXV2 with the settings.
class mux_relay {
 public:
  explicit mux_relay(mux_settings settings = with_test_services())
      : relay(options(std::move(settings))) {}

  relay_standin_options options(mux_settings settings) {
    relay_standin_options made;
    made.credentials = qor_test::relay_test_credentials();
    made.events = events.listener();
    made.mux = std::move(settings);
    return made;
  }
  bool saw(const std::string& name, const std::string& key, const std::string& value) {
    return events
        .wait_for([&](const relay_event& e) { return e.name == name && e.field(key) == value; },
                  event_limit)
        .has_value();
  }
  // A client through the handshake and TLS with the relay's CA.
  void connect(mux_test_client& client) {
    const std::string head = client.request();
    ASSERT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
    ASSERT_TRUE(client.start_tls(qor_test::relay_test_credentials().ca_certificate));
  }
  // The next control message inside TLS, its command taken off.
  std::string next_control(mux_test_client& client, std::string& command) {
    std::optional<mux_test_client::received_frame> got = client.next();
    EXPECT_TRUE(got);
    if (!got) return "";
    EXPECT_EQ(got->channel, 0u);
    command = command_of(got->payload);
    return got->payload;
  }

  event_queue events;
  relay_standin relay;
};

class MuxRelay : public ::testing::Test, public mux_relay {};

TEST_F(MuxRelay, AnswerCarriesProtocolServerAndTheGrid) {
  mux_test_client client(relay.port());
  const std::string head = client.request();
  EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
  EXPECT_EQ(field(head, "Protocol"), "MUXV2");
  EXPECT_EQ(field(head, "Server"), "qortesna-relay 1 standin");
  const std::string data = field(head, "Connection-Data");
  std::string packed(data.size(), '\0');
  std::size_t size = 0;
  ASSERT_EQ(mbedtls_base64_decode(reinterpret_cast<unsigned char*>(packed.data()), packed.size(),
                                  &size, reinterpret_cast<const unsigned char*>(data.data()),
                                  data.size()),
            0);
  packed.resize(size);
  const std::map<std::string, std::string> expected = {
      {"grid_id", "standin"},
      {"grid_name", "standin"},
      {"tv_protocol", "1"},
      {"key_cs", qor_test::relay_test_credentials().ca_certificate}};
  EXPECT_EQ(string_map(packed), expected);
  EXPECT_TRUE(saw("mux", "target", "gw.relay"));
  EXPECT_TRUE(saw("endpoint", "layers", "mux"));
}

TEST_F(MuxRelay, PlainChannelZeroAnswersPingStealth) {
  mux_test_client client(relay.port());
  ASSERT_FALSE(client.request().empty());
  client.send_plain(0, push_string("", "ping-stealth"));
  std::optional<mux_test_client::received_frame> got = client.next();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->secure);
  EXPECT_EQ(got->channel, 0u);
  EXPECT_EQ(command_of(got->payload), "pong-stealth");
  EXPECT_EQ(got->payload, "");
}

TEST_F(MuxRelay, ConnectionKeysFullThenCached) {
  std::string hash;
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "second connect" : "first connect");
    mux_test_client client(relay.port());
    connect(client);
    client.send_secure(0, keys_message(hash));
    std::string command;
    std::string rest = next_control(client, command);
    if (!second) {
      ASSERT_EQ(command, "connection-keys");
      std::string packed;
      vopa::vopa_packet<std::string>::pop(rest, packed);
      const std::map<std::string, std::string> keys = string_map(packed);
      ASSERT_EQ(keys.count("key_hash"), 1u);
      EXPECT_EQ(keys.count("key_cs"), 0u);
      hash = keys.at("key_hash");
    } else {
      EXPECT_EQ(command, "connection-keys-cached");
    }
  }
  EXPECT_TRUE(saw("connection-keys", "answer", "connection-keys-cached"));
}

TEST_F(MuxRelay, ControlInsideTlsOpensTheEchoAndAnswersPing) {
  mux_test_client client(relay.port());
  connect(client);
  client.send_secure(0, open_message(true, "TEST_ECHO", 2));
  client.send_secure(0, open_message(false, "TEST_ECHO", 3));
  client.send_secure(0, open_message(true, "NO_SUCH", 4));
  client.send_secure(2, "inside tls");
  client.send_plain(3, "in the clear");
  client.send_secure(2, "");
  std::string ping;
  vopa::vopa_packet<std::string>::push(ping, std::string("\0pay", 4));
  client.send_secure(0, push_string(ping, "ping"));

  std::string command;
  std::string rest = next_control(client, command);
  EXPECT_EQ(command, "channel-error");
  long long channel = 0;
  vopa::vopa_packet<long long>::pop(rest, channel);
  EXPECT_EQ(channel, 4);
  std::string text;
  vopa::vopa_packet<std::string>::pop(rest, text);
  EXPECT_EQ(text, "unknown service NO_SUCH");

  const struct {
    std::uint64_t channel;
    std::string payload;
    bool secure;
  } expected[] = {{2, "inside tls", true}, {3, "in the clear", false}, {2, "", true}};
  for (const auto& e : expected) {
    std::optional<mux_test_client::received_frame> got = client.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->channel, e.channel);
    EXPECT_EQ(got->payload, e.payload);
    EXPECT_EQ(got->secure, e.secure);
  }
  rest = next_control(client, command);
  EXPECT_EQ(command, "pong");
  std::string payload;
  vopa::vopa_packet<std::string>::pop(rest, payload);
  EXPECT_EQ(payload, std::string("\0pay", 4));
  EXPECT_TRUE(saw("open", "service", "TEST_ECHO"));
}

TEST_F(MuxRelay, FramesOnTheWrongPathAreDropped) {
  mux_test_client client(relay.port());
  connect(client);
  client.send_secure(0, open_message(true, "TEST_ECHO", 2));
  client.send_plain(2, "injected");
  client.send_secure(1, "inner one");
  client.send_secure(5, "not open");
  client.send_plain(0, keys_message(""));
  client.send_secure(2, "genuine");
  std::optional<mux_test_client::received_frame> got = client.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, "genuine");
  EXPECT_TRUE(saw("frame-dropped", "reason", "plain frame on a TLS channel"));
  EXPECT_TRUE(saw("frame-dropped", "reason", "inner frame on channel 1"));
  EXPECT_TRUE(saw("frame-dropped", "reason", "channel not open"));
  EXPECT_TRUE(saw("frame-dropped", "reason", "connection keys outside TLS"));
}

TEST_F(MuxRelay, LargestTlsPayloadArrivesWholeInBoundedFrames) {
  mux_test_client client(relay.port());
  connect(client);
  client.send_secure(0, open_message(true, "TEST_ECHO", 2));
  std::string payload(0xFFFFFF - 8, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  client.send_secure(2, payload);
  const int before = client.channel1_frames;
  std::optional<mux_test_client::received_frame> got = client.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->channel, 2u);
  EXPECT_TRUE(got->payload == payload);
  // Over 16 MiB of records cannot fit one frame: the relay split them.
  EXPECT_GE(client.channel1_frames - before, 2);
}

TEST_F(MuxRelay, FaultsEndTheStream) {
  const struct {
    std::string name;
    std::string request;
    std::string after;
  } cases[] = {
      {"not MUXV2", "MUXV2 \r\n\r\n", ""},
      {"frame length 0", "", std::string(1, '\0')},
      {"frame over the bound", "", "\x80\x80\x80\x08"},
      {"control that does not decode", "", relay_test::frame(0, "\x05")},
      {"TLS garbage", "", relay_test::frame(1, "garbage records")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mux_test_client client(relay.port());
    if (c.request.empty())
      ASSERT_FALSE(client.request().empty());
    else
      client.send_raw(c.request);
    client.send_raw(c.after);
    EXPECT_TRUE(client.sees_close());
  }
}

std::map<std::string, std::string> connection_data_of(const std::string& head) {
  const std::string data = field(head, "Connection-Data");
  std::string packed(data.size(), '\0');
  std::size_t size = 0;
  EXPECT_EQ(mbedtls_base64_decode(reinterpret_cast<unsigned char*>(packed.data()), packed.size(),
                                  &size, reinterpret_cast<const unsigned char*>(data.data()),
                                  data.size()),
            0);
  packed.resize(size);
  return string_map(packed);
}

TEST(MuxTestServices, EachDoesWhatItsNameSays) {
  mux_settings settings;
  settings.services = test_services(4);
  mux_relay relay(settings);
  mux_test_client client(relay.relay.port());
  relay.connect(client);
  client.send_secure(0, open_message(true, "TEST_SEQ_ECHO", 2));
  client.send_secure(0, open_message(false, "TEST_CLOSE_AFTER", 3));
  client.send_secure(0, open_message(true, "TEST_ERROR", 4));
  client.send_secure(2, "one");
  client.send_secure(2, "two");
  client.send_plain(3, "abcdef");
  client.send_plain(3, "late");
  client.send_secure(2, "");
  std::string error_text;
  vopa::vopa_packet<std::string>::push(error_text, std::string("test error"));
  vopa::vopa_packet<long long>::push(error_text, 4);
  std::string closed;
  vopa::vopa_packet<long long>::push(closed, 3);
  const struct {
    std::uint64_t channel;
    std::string payload;
  } expected[] = {
      {0, push_string(error_text, "channel-error")},
      {2, std::string("\0\0\0\x01one", 7)},
      {2, std::string("\0\0\0\x02two", 7)},
      {3, "abcd"},
      {0, push_string(closed, "channel-closed")},
      {2, std::string("\0\0\0\x03", 4)},
  };
  for (const auto& e : expected) {
    std::optional<mux_test_client::received_frame> got = client.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->channel, e.channel);
    EXPECT_EQ(got->payload, e.payload);
  }
  EXPECT_TRUE(relay.saw("frame-dropped", "channel", "3"));
}

// --- knobs for a client's handshake tests -----------------------------------

TEST(MuxRelayKnobs, AnswerKindsGiveTheirHeads) {
  const struct {
    mux_answer_kind kind;
    std::string status;
    std::string protocol;
    bool ends;
  } cases[] = {
      {mux_answer_kind::redirect, "HTTP/1.0 302 Found", "MUXV2", true},
      {mux_answer_kind::no_protocol, "HTTP/1.0 200 OK", "", false},
      {mux_answer_kind::bad_connection_data, "HTTP/1.0 200 OK", "MUXV2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " " + c.protocol);
    mux_settings settings;
    settings.answer = c.kind;
    mux_relay relay(settings);
    mux_test_client client(relay.relay.port());
    const std::string head = client.request();
    EXPECT_EQ(head.rfind(c.status + "\r\n", 0), 0u) << head;
    EXPECT_EQ(field(head, "Protocol"), c.protocol);
    if (c.kind == mux_answer_kind::bad_connection_data) {
      EXPECT_EQ(field(head, "Connection-Data"), "bm90IGEgbWFw");
    } else {
      EXPECT_EQ(connection_data_of(head).at("grid_name"), "standin");
    }
    if (c.ends) {
      EXPECT_EQ(client.read_to_end(), "");
    }
  }
}

TEST(MuxRelayKnobs, SilenceSendsNothingAtAll) {
  mux_settings settings;
  settings.answer = mux_answer_kind::silence;
  mux_relay relay(settings);
  mux_test_client client(relay.relay.port());
  client.send_raw("MUXV2 / HTTP/1.0\r\n\r\n");
  client.send_plain(0, push_string("", "ping-stealth"));
  EXPECT_TRUE(relay.saw("mux", "answer", "silence"));
  ASSERT_TRUE(relay.relay.drop(1));
  EXPECT_EQ(client.read_to_end(), "");
}

TEST(MuxRelayKnobs, ConnectionDataWithoutKeyCsOrWithAnotherGrid) {
  mux_settings settings;
  settings.no_key_cs = true;
  settings.grid.grid_name = "another";
  mux_relay relay(settings);
  mux_test_client client(relay.relay.port());
  const std::map<std::string, std::string> expected = {
      {"grid_id", "standin"}, {"grid_name", "another"}, {"tv_protocol", "1"}};
  EXPECT_EQ(connection_data_of(client.request()), expected);
}

TEST(MuxRelayKnobs, ConnectionKeysCarryWhatTheyAreGiven) {
  std::map<std::string, std::string> many;
  for (int i = 0; i < 33; ++i) many["key_n" + std::to_string(i)] = "v";
  const std::map<std::string, std::string> contents[] = {
      {{"key_ss", "-----BEGIN PUBLIC KEY-----\n"}},
      {{"key_a\\b", "x"}},
      many,
      {{"key_cc_key", "-----BEGIN PRIVATE KEY-----\n"}, {"key_cc_cert", "cert"}},
  };
  for (const auto& keys : contents) {
    SCOPED_TRACE(keys.begin()->first);
    mux_settings settings;
    settings.connection_keys = keys;
    mux_relay relay(settings);
    mux_test_client client(relay.relay.port());
    relay.connect(client);
    client.send_secure(0, keys_message(""));
    std::string command;
    std::string rest = relay.next_control(client, command);
    ASSERT_EQ(command, "connection-keys");
    std::string packed;
    vopa::vopa_packet<std::string>::pop(rest, packed);
    std::map<std::string, std::string> got = string_map(packed);
    EXPECT_EQ(got.erase("key_hash"), 1u);
    EXPECT_EQ(got, keys);
  }
}

TEST(MuxRelayKnobs, KeysOnThePlainChannelComeRightAfterTheAnswer) {
  mux_settings settings;
  settings.keys_on_plain_channel = true;
  settings.connection_keys = {{"key_cc_cert", "c"}};
  mux_relay relay(settings);
  mux_test_client client(relay.relay.port());
  ASSERT_FALSE(client.request().empty());
  std::optional<mux_test_client::received_frame> got = client.next();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->secure);
  EXPECT_EQ(got->channel, 0u);
  EXPECT_EQ(command_of(got->payload), "connection-keys");
}

TEST(MuxRelayKnobs, PlainFrameInjectedOnATlsChannel) {
  mux_settings settings = with_test_services();
  settings.plain_frame_on_tls_channel = true;
  mux_relay relay(settings);
  mux_test_client client(relay.relay.port());
  relay.connect(client);
  client.send_secure(0, open_message(true, "TEST_ECHO", 2));
  client.send_secure(2, "real");
  const struct {
    std::string payload;
    bool secure;
  } expected[] = {{"injected", false}, {"real", true}};
  for (const auto& e : expected) {
    std::optional<mux_test_client::received_frame> got = client.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->channel, 2u);
    EXPECT_EQ(got->payload, e.payload);
    EXPECT_EQ(got->secure, e.secure);
  }
}

}  // namespace
}  // namespace standin
