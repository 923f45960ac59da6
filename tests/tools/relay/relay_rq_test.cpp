// The relay's RQ streams against a client written here: the handshake
// answers and their knobs, the resend from the client's "State", the
// relay's acknowledgements and requests, cuts, the time a stream is kept,
// a MUXV2 session with its TLS channel inside a stream that is cut, and the
// relay's listeners and MUXV2 answers that the client's tests need.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "support/relay_test_state.h"
#include "tests/tools/relay/rq_test_client.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/relay_standin.h"
#include "tools/relay/test_services.h"
#include "tools/relay/websocket_frame.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using relay_test::head_field;
using relay_test::rq_data;
using relay_test::rq_request;
using relay_test::rq_test_frame;
using relay_test::test_client;

constexpr std::chrono::milliseconds event_limit{10000};

// Echoes every byte and keeps what it saw, for the relay's side of a
// stream.
class echo_recorder final : public stream_handler {
 public:
  void received(tunnel_stream& stream, std::string_view bytes) override {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_seen.append(bytes);
    }
    stream.send(std::string(bytes));
  }
  std::string seen() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_seen;
  }

 private:
  std::mutex m_mutex;
  std::string m_seen;
};

// The relay in process with the test CA, serving MUXV2 with the test
// services and, inside RQ streams, an echo that keeps what it saw.
class rq_relay {
 public:
  explicit rq_relay(relay_standin_options options = {}) : relay(prepare(std::move(options))) {}

  std::optional<relay_event> wait(const std::string& name, const std::string& key,
                                  const std::string& value) {
    return events.wait_for(
        [&](const relay_event& e) { return e.name == name && e.field(key) == value; }, event_limit);
  }
  std::shared_ptr<echo_recorder> inner() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_inner;
  }

  std::mutex m_mutex;
  std::shared_ptr<echo_recorder> m_inner;
  event_queue events;
  relay_standin relay;

 private:
  relay_standin_options prepare(relay_standin_options options) {
    options.credentials = qor_test::relay_test_credentials();
    options.events = events.listener();
    if (!options.mux) options.mux.emplace().services = test_services();
    options.handlers = [this] {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_inner = std::make_shared<echo_recorder>();
      return m_inner;
    };
    return options;
  }
};

// Reads frames until one of the kind comes; none when the relay goes quiet.
std::optional<rq_test_frame> next_frame(test_client& client, rq_test_frame::kind what) {
  for (;;) {
    while (std::optional<rq_test_frame> frame = relay_test::take_rq_frame(client.buffer))
      if (frame->what == what) return frame;
    if (!client.read_more()) return std::nullopt;
  }
}

// Sends payloads p1; p2; ... up to `count` and reads their echoes.
void echo_packets(test_client& client, int from, int to) {
  std::string sent;
  for (int i = from; i <= to; ++i) sent += rq_data("p" + std::to_string(i) + ";");
  client.send(sent);
  for (int i = from; i <= to; ++i) {
    const std::optional<rq_test_frame> echo = next_frame(client, rq_test_frame::data);
    ASSERT_TRUE(echo) << i;
    EXPECT_EQ(echo->payload, "p" + std::to_string(i) + ";");
  }
}

TEST(RqRelay, HandshakeAnswersAndTheirKnobs) {
  const std::string key = relay_test::rq_test_key();
  const auto with = [](auto change) {
    rq_knobs knobs;
    change(knobs);
    return knobs;
  };
  const struct {
    const char* name;
    rq_knobs knobs;
    std::string request;
    std::string status;
    std::optional<std::string> server;
    std::optional<std::string> state;
  } cases[] = {
      {"new key", {}, rq_request(key, 0), "HTTP/1.0 200 OK", "127.0.0.1", "0"},
      {"unknown key with a State", {}, rq_request(relay_test::rq_test_key(), 3),
       "HTTP/1.0 404 Not Found", std::nullopt, std::nullopt},
      {"refused first answer", with([](rq_knobs& k) { k.first_answer = 503; }),
       rq_request(relay_test::rq_test_key(), 0), "HTTP/1.0 503 Service Unavailable", std::nullopt,
       std::nullopt},
      {"no Server", with([](rq_knobs& k) { k.server = rq_server_field::omitted; }),
       rq_request(relay_test::rq_test_key(), 0), "HTTP/1.0 200 OK", std::nullopt, "0"},
      {"load-balancer Server", with([](rq_knobs& k) { k.server = rq_server_field::lb_prefixed; }),
       rq_request(relay_test::rq_test_key(), 0), "HTTP/1.0 200 OK", "-7-.127.0.0.1", "0"},
      {"Server outside", with([](rq_knobs& k) { k.server = rq_server_field::outside; }),
       rq_request(relay_test::rq_test_key(), 0), "HTTP/1.0 200 OK", "relay.elsewhere.invalid", "0"},
      {"State too high", with([](rq_knobs& k) { k.state_too_high = true; }),
       rq_request(relay_test::rq_test_key(), 0), "HTTP/1.0 200 OK", "127.0.0.1", "1"},
      {"no key", {}, "RQ / HTTP/1.0\r\nState: 0\r\n\r\n", "HTTP/1.0 400 Bad Request", std::nullopt,
       std::nullopt},
      {"State no number", {}, "RQ / HTTP/1.0\r\nKey: k\r\nState: 1x\r\n\r\n",
       "HTTP/1.0 400 Bad Request", std::nullopt, std::nullopt},
      {"malformed head", {}, "RQ / HTTP/1.0\r\nno field\r\n\r\n", "HTTP/1.0 400 Bad Request",
       std::nullopt, std::nullopt},
      {"refused resume", with([](rq_knobs& k) { k.refuse_resume = true; }), rq_request(key, 0),
       "HTTP/1.0 404 Not Found", std::nullopt, std::nullopt},
      {"after the refused resume the key is gone", {}, rq_request(key, 1), "HTTP/1.0 404 Not Found",
       std::nullopt, std::nullopt},
  };
  rq_relay relay;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay.relay.rq().set_knobs(c.knobs);
    test_client client(relay.relay.port());
    client.send(c.request);
    const std::string head = client.take_head();
    EXPECT_EQ(head.rfind(c.status + "\r\n", 0), 0u) << head;
    EXPECT_EQ(head_field(head, "Server"), c.server) << head;
    EXPECT_EQ(head_field(head, "State"), c.state) << head;
    if (c.status != "HTTP/1.0 200 OK") {
      EXPECT_EQ(head_field(head, "Content-Length"), "0");
      EXPECT_TRUE(client.sees_close());
    }
  }
  // The refused first answer kept nothing, the refused resume ended the
  // stream.
  EXPECT_EQ(relay.relay.rq().size(), 4u);
  EXPECT_TRUE(relay.wait("rq-end", "reason", "refused resume"));
  EXPECT_TRUE(relay.wait("rq", "answer", "503"));
}

TEST(RqRelay, ResumeSendsExactlyThePacketsAfterTheClientsState) {
  rq_relay relay;
  const std::string key = relay_test::rq_test_key();
  test_client first(relay.relay.port());
  first.send(rq_request(key, 0));
  ASSERT_EQ(head_field(first.take_head(), "State"), "0");
  echo_packets(first, 1, 5);
  // A client that got only two of the five echoes comes back.
  test_client second(relay.relay.port());
  second.send(rq_request(key, 2));
  const std::string head = second.take_head();
  EXPECT_EQ(head_field(head, "State"), "5") << head;
  EXPECT_EQ(second.take(3 * 4), rq_data("p3;") + rq_data("p4;") + rq_data("p5;"));
  const std::optional<relay_event> resumed = relay.wait("rq", "resume", "1");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->field("state"), "2");
  EXPECT_EQ(resumed->field("received"), "5");
  EXPECT_EQ(resumed->field("resent"), "3");
  // The replaced connection is closed; the stream goes on on the new one.
  EXPECT_TRUE(first.sees_close());
  echo_packets(second, 6, 6);
  EXPECT_EQ(relay.inner()->seen(), "p1;p2;p3;p4;p5;p6;");
  // A State beyond what the relay sent ends the stream.
  test_client third(relay.relay.port());
  third.send(rq_request(key, 7));
  EXPECT_EQ(third.take_head().rfind("HTTP/1.0 400 ", 0), 0u);
  EXPECT_TRUE(relay.wait("rq-end", "reason", "bad state"));
}

TEST(RqRelay, AcknowledgesWhatItReadAndAsksForAcknowledgements) {
  rq_relay relay;
  const std::string key = relay_test::rq_test_key();
  test_client client(relay.relay.port());
  client.send(rq_request(key, 0));
  client.take_head();
  client.send(rq_data("a") + rq_data("b") + rq_data("c"));
  std::optional<rq_test_frame> ack;
  do {
    ack = next_frame(client, rq_test_frame::ack);
    ASSERT_TRUE(ack);
  } while (ack->count < 3);
  EXPECT_EQ(ack->count, 3u);
  // Past 64 KiB sent, the relay asks; the client's answer lets it drop
  // what it kept, so a resume from before is refused.
  client.send(rq_data(std::string(70000, 'x')));
  ASSERT_TRUE(next_frame(client, rq_test_frame::ack_request));
  client.send(relay_test::rq_ack(4));
  // A ping through the echo: the acknowledgement was taken before it.
  client.send(rq_data("ping"));
  std::optional<rq_test_frame> echo;
  do {
    echo = next_frame(client, rq_test_frame::data);
    ASSERT_TRUE(echo);
  } while (echo->payload != "ping");
  test_client resumed(relay.relay.port());
  resumed.send(rq_request(key, 3));
  EXPECT_EQ(resumed.take_head().rfind("HTTP/1.0 400 ", 0), 0u);
}

TEST(RqRelay, AcknowledgementOfPacketsNeverSentEndsTheStream) {
  rq_relay relay;
  const std::string key = relay_test::rq_test_key();
  test_client client(relay.relay.port());
  client.send(rq_request(key, 0));
  client.take_head();
  echo_packets(client, 1, 1);
  client.send(relay_test::rq_ack(2));
  EXPECT_TRUE(client.sees_close());
  EXPECT_TRUE(relay.wait("rq-end", "reason", "bad acknowledgement"));
  EXPECT_TRUE(relay.wait("rq-error", "message", "acknowledgement of 2 packets out of range"));
  test_client resumed(relay.relay.port());
  resumed.send(rq_request(key, 1));
  EXPECT_EQ(resumed.take_head().rfind("HTTP/1.0 404 ", 0), 0u);
}

TEST(RqRelay, AFrameFaultEndsTheConnectionButNotTheStream) {
  rq_relay relay;
  const std::string key = relay_test::rq_test_key();
  test_client client(relay.relay.port());
  client.send(rq_request(key, 0));
  client.take_head();
  echo_packets(client, 1, 1);
  client.send(std::string(10, '\xff') + '\x01');  // a header of eleven bytes
  EXPECT_TRUE(client.sees_close());
  EXPECT_TRUE(relay.wait("rq-error", "stream", "1"));
  test_client resumed(relay.relay.port());
  resumed.send(rq_request(key, 1));
  EXPECT_EQ(head_field(resumed.take_head(), "State"), "1");
}

// The client sends six packets at once; the relay cuts after the third, so
// the others are lost with the connection. The client comes back and sends
// them again: the relay sees each once, and every echo arrives once, in
// order.
TEST(RqRelay, CutAfterNPacketsAndTheClientSendsTheRestAgain) {
  relay_standin_options options;
  options.rq.knobs.cut_after = 3;
  rq_relay relay(options);
  relay_test::rq_test_stream stream(relay.relay.port());
  for (int i = 1; i <= 6; ++i) stream.send("p" + std::to_string(i) + ";");
  EXPECT_EQ(stream.take(18), "p1;p2;p3;p4;p5;p6;");
  EXPECT_EQ(stream.reconnects, 1);
  EXPECT_EQ(stream.resent, 3u);
  EXPECT_EQ(relay.inner()->seen(), "p1;p2;p3;p4;p5;p6;");
  EXPECT_TRUE(relay.wait("rq-cut", "packets", "3"));
  const std::optional<relay_event> resumed = relay.wait("rq", "resume", "1");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->field("received"), "3");
}

TEST(RqRelay, AStreamIsKeptForItsTimeAfterABreak) {
  for (const auto keep : {std::chrono::milliseconds(0), std::chrono::milliseconds(3600000)}) {
    SCOPED_TRACE(keep.count());
    relay_standin_options options;
    options.rq.keep = keep;
    rq_relay relay(options);
    const std::string key = relay_test::rq_test_key();
    {
      test_client client(relay.relay.port());
      client.send(rq_request(key, 0));
      client.take_head();
      echo_packets(client, 1, 1);
    }
    ASSERT_TRUE(relay.events.wait_for([](const relay_event& e) { return e.name == "closed"; },
                                      event_limit));
    if (keep.count() == 0) {
      ASSERT_TRUE(relay.wait("rq-end", "reason", "expired"));
    }
    test_client resumed(relay.relay.port());
    resumed.send(rq_request(key, 1));
    const std::string head = resumed.take_head();
    EXPECT_EQ(head.rfind(keep.count() == 0 ? "HTTP/1.0 404 " : "HTTP/1.0 200 ", 0), 0u) << head;
  }
  EXPECT_EQ(rq_settings{}.keep, std::chrono::milliseconds(60000));
}

// A multiplexed session with its TLS channel inside an RQ stream: the
// relay drops the connection in the middle of a numbered echo, the client
// comes back, and every answer arrives once and in order, those to sends
// made while it was away included.
TEST(RqRelay, MuxSessionInsideAStreamSurvivesACut) {
  rq_relay relay;
  relay_test::rq_mux_test_client client(relay.relay.port());
  const std::string head = client.request();
  ASSERT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
  ASSERT_TRUE(client.start_tls(qor_test::relay_test_credentials().ca_certificate));
  std::string open;
  vopa::vopa_packet<bool>::push(open, true);
  vopa::vopa_packet<std::string>::push(open, std::string("TEST_SEQ_ECHO"));
  vopa::vopa_packet<long long>::push(open, 2);
  vopa::vopa_packet<std::string>::push(open, std::string("open"));
  client.send_secure(0, open);
  const auto number = [](int i) {
    std::string bytes = {0, 0, 0, static_cast<char>(i)};
    return bytes + "message " + std::to_string(i);
  };
  for (int i = 1; i <= 20; ++i) {
    if (i == 11) {
      ASSERT_TRUE(relay.wait("open", "service", "TEST_SEQ_ECHO"));
      ASSERT_TRUE(relay.relay.drop(1));
      ASSERT_TRUE(relay.wait("closed", "reason", "dropped"));
    }
    client.send_secure(2, "message " + std::to_string(i));
  }
  for (int i = 1; i <= 20; ++i) {
    const std::optional<relay_test::rq_mux_test_client::received_frame> got = client.next();
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->channel, 2u);
    EXPECT_TRUE(got->secure);
    EXPECT_EQ(got->payload, number(i));
  }
  EXPECT_EQ(client.socket().reconnects, 1);
  EXPECT_TRUE(relay.wait("rq", "resume", "1"));
  // The session's events carry the connection that began the stream.
  EXPECT_TRUE(relay.events
                  .wait_for([](const relay_event& e) { return e.name == "open" && e.connection == 1; },
                            event_limit)
                  .has_value());
}

TEST(RqRelay, StreamsInsideAWebSocketTunnel) {
  rq_relay relay;
  test_client client(relay.relay.port());
  client.send("GET /webaccess/wstun HTTP/1.1\r\nConnection: Upgrade\r\nHost: 127.0.0.1\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
              "Upgrade: websocket\r\n\r\n");
  ASSERT_EQ(client.take_head().rfind("HTTP/1.1 101", 0), 0u);
  client.send(make_websocket_frame(websocket_frame::binary,
                                   rq_request(relay_test::rq_test_key(), 0) + rq_data("hello")));
  std::string stream;
  while (stream.find(rq_data("hello")) == std::string::npos) {
    std::optional<websocket_frame> frame;
    while (!(frame = websocket_frame::take(client.buffer, 1 << 24))) ASSERT_TRUE(client.read_more());
    stream += frame->payload;
  }
  EXPECT_EQ(stream.rfind("HTTP/1.0 200 OK\r\nServer: 127.0.0.1\r\nState: 0\r\n\r\n", 0), 0u);
  EXPECT_TRUE(relay.wait("endpoint", "layers", "websocket"));
}

TEST(RqRelay, SecondListenerOnAnotherLoopbackAddress) {
  relay_standin_options options;
  options.more_listeners.push_back({"127.0.0.2", 0});
  rq_relay relay(options);
  const std::vector<listen_address> listeners = relay.relay.listeners();
  ASSERT_EQ(listeners.size(), 2u);
  EXPECT_EQ(listeners[0].text(), "127.0.0.1:" + std::to_string(relay.relay.port()));
  EXPECT_EQ(listeners[1].text(), "127.0.0.2:" + std::to_string(relay.relay.port()));
  for (const char* host : {"127.0.0.2", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    test_client client(relay.relay.port(), host);
    client.send(rq_request(relay_test::rq_test_key(), 0));
    EXPECT_EQ(head_field(client.take_head(), "Server"), host);
    EXPECT_TRUE(relay.wait("accepted", "local", std::string(host) + ":" +
                                                    std::to_string(relay.relay.port())));
  }
  relay_standin_options outside;
  outside.more_listeners.push_back({"10.0.0.1", 0});
  EXPECT_THROW(relay_standin{outside}, vopa::exception);
}

TEST(RqRelay, MuxServerErrorForTheFirstStreamsOnly) {
  relay_standin_options options;
  mux_settings& mux = options.mux.emplace();
  mux.answer = mux_answer_kind::server_error;
  mux.answer_streams = 1;
  rq_relay relay(options);
  relay_test::mux_test_client first(relay.relay.port());
  EXPECT_EQ(first.request(), "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(first.sees_close());
  EXPECT_TRUE(relay.wait("mux", "answer", "server error"));
  relay_test::mux_test_client second(relay.relay.port());
  EXPECT_EQ(second.request().rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
}

}  // namespace
}  // namespace standin
