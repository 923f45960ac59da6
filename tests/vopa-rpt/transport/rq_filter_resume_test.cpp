// The reconnecting filter through the transport selection to a scripted
// relay on loopback: a resume after a cut, on the driven clock, with the
// packets both ways arriving once and in order; what ends a resume; where a
// reconnect goes by the relay's "Server"; a late callback of a replaced
// transport.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/socket_test_support.h"
#include "runtime/big_lock.h"
#include "runtime/object.h"
#include "runtime/scheduler_probes.h"
#include "tls/log_capture.h"
#include "transport/auto_transport.h"
#include "transport/reconnect_queue_filter.h"
#include "transport/transport_test_support.h"
#include "rq_filter_support.h"
#include "rq_test_relay.h"

namespace {

using options_map = std::map<std::string, std::string>;
using strings = std::vector<std::string>;
using numbers = std::vector<unsigned long long>;

std::string field(const std::string& head, const std::string& name) {
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const std::size_t start = at + name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

class RqResume : public socket_test::socket_layer_test {
 protected:
  void TearDown() override {
    if (sender) sender->disconnect();
    sender.reset();
    socket_layer_test::TearDown();
  }

  // The first connection through a selection with the filter; false when
  // the selection gave no transport.
  bool connect(rq_test::rq_relay& to, options_map extra = {}) {
    options_map options = transport_test::isolated({{"connect", to.connect_option()}, {"force", "direct"}});
    for (const auto& [name, value] : extra) options[name] = value;
    std::string last_success;
    vopa::AutoTransport selection(options, last_success);
    selection.set_filter(filter);
    sender = selection.get_next(user, true, 10, nullptr, nullptr, nullptr);
    return static_cast<bool>(sender);
  }

  void send(const std::string& payload) { sender->send(vopa::netbuf::from_string(payload)); }

  static bool logged(log_capture& logs, const std::string& text) {
    return socket_test::wait_until([&] { return !logs.matching(text).empty(); });
  }

  transport_test::no_environment_proxy m_environment;
  rq_test::rq_relay relay;
  vopa::object<vopa::AutoTransportFilter> filter = vopa::create_reconnect_queue_filter(0);
  vopa::object<rq_test::packet_sink> user{new rq_test::packet_sink};
  vopa::object<rptTransport> sender;
};

// The relative clock moves only when the case says so.
class RqResumeDriven : public RqResume {
 protected:
  rq_test::locked_driven_clock clock{10000};
};

// The relay cuts the connection after three packets. Nothing reaches the
// user; 3000 ms of the driven clock later the filter connects again with the
// same key and the count it has received; the relay resends what the client
// missed, the client what the relay missed, and the packets sent meanwhile
// follow.
TEST_F(RqResumeDriven, AfterTheDelay) {
  ASSERT_TRUE(relay.ok());
  filter = vopa::create_reconnect_queue_filter();
  relay.answer({{.cut_after = 3}});
  log_capture logs;
  ASSERT_TRUE(connect(relay));
  relay.send("r1");
  relay.send("r2");
  ASSERT_TRUE(user->wait_packets(2));
  for (const char* p : {"p1", "p2", "p3"}) send(p);
  ASSERT_TRUE(logged(logs, "restarting the connection after a short delay..."));

  send("p4");  // while waiting
  send("p5");
  relay.send("r3");  // kept by the relay for the resume
  clock.set(12999);
  EXPECT_EQ(relay.connection_count(), 1) << "not before 3000 ms";
  clock.set(13000);
  ASSERT_TRUE(relay.wait_payloads(5));
  ASSERT_TRUE(user->wait_packets(3));
  send("p6");
  ASSERT_TRUE(relay.wait_payloads(6));

  EXPECT_EQ(relay.payloads(), (strings{"p1", "p2", "p3", "p4", "p5", "p6"}));
  EXPECT_EQ(relay.numbers_per_connection(), (std::vector<numbers>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(user->packets(), (strings{"r1", "r2", "r3"}));
  EXPECT_EQ(user->broken_count(), 0);
  const strings heads = relay.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(field(heads[1], "Key"), field(heads[0], "Key"));
  EXPECT_EQ(field(heads[0], "State"), "0");
  EXPECT_EQ(field(heads[1], "State"), "2");
  EXPECT_EQ(logs.matching("running reconnect").size(), 1u);
}

// Given up while waiting for the reconnect: the user hears broken() inside
// the disconnect, and the reconnect never runs.
TEST_F(RqResumeDriven, DisconnectWhileWaitingCancelsTheReconnect) {
  filter = vopa::create_reconnect_queue_filter();
  log_capture logs;
  ASSERT_TRUE(connect(relay));
  send("p1");
  ASSERT_TRUE(relay.wait_payloads(1));
  relay.cut();
  ASSERT_TRUE(logged(logs, "restarting the connection after a short delay..."));
  sender->disconnect();
  EXPECT_EQ(user->broken_count(), 1);
  clock.set(13000);
  clock.set(20000);
  EXPECT_EQ(relay.connection_count(), 1);
  EXPECT_TRUE(logs.matching("running reconnect").empty());
  EXPECT_EQ(user->broken_count(), 1);
}

// A resume the relay does not accept ends the connection: the user hears
// broken() once and no further connection is tried.
TEST_F(RqResume, RefusedResumeEndsWithOneBroken) {
  struct row {
    const char* what;
    rq_test::rq_answer second;
  };
  const row rows[] = {
      {"status 404", {.status = 404}},
      {"a State too high", {.state_excess = 1}},
      {"status 503", {.status = 503}},
  };
  for (const row& r : rows) {
    rq_test::rq_relay to;
    user = vopa::object<rq_test::packet_sink>(new rq_test::packet_sink);
    to.answer({{}, r.second});
    ASSERT_TRUE(connect(to)) << r.what;
    send("p1");
    ASSERT_TRUE(to.wait_payloads(1));
    to.cut();
    ASSERT_TRUE(user->wait_broken()) << r.what;
    sender->disconnect();
    EXPECT_EQ(user->broken_count(), 1) << r.what;
    EXPECT_EQ(to.connection_count(), 2) << r.what;
    sender.reset();
    EXPECT_TRUE(socket_test::wait_until([&] { return to.open_connections() == 0; })) << r.what;
  }
}

TEST_F(RqResume, RefusedFirstAnswerFailsTheAttemptAtOnce) {
  relay.answer({{.status = 500}});
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(connect(relay));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(user->broken_count(), 1);
}

// Where the reconnect goes by the first answer's "Server": a name the
// server-name check refuses, or none, leads back to the same host; the
// load-balancer number of a "-N-." prefix goes into the request.
TEST_F(RqResume, ServerOfTheFirstAnswer) {
  struct row {
    const char* what;
    rq_test::rq_answer first;
    bool to_second_relay;
    const char* lb;  // of the reconnect's request
  };
  const row rows[] = {
      {"no Server", {.server = rq_test::rq_answer::omitted}, false, "3"},
      {"the connected address", {}, false, "3"},
      {"a name outside an IP destination", {.server = rq_test::rq_answer::given, .server_text = "relay.example.com"},
       false, "3"},
      {"text that is no host", {.server = rq_test::rq_answer::given, .server_text = "a b/c"}, false, "3"},
      {"a load-balancer prefix", {.server = rq_test::rq_answer::given, .server_text = "-7-.127.0.0.1"}, false, "7"},
      {"another address", {.server = rq_test::rq_answer::given, .server_text = "127.0.0.2"}, true, "3"},
  };
  for (const row& r : rows) {
    rq_test::rq_relay first;
    rq_test::rq_relay second("127.0.0.2", first.port());
    ASSERT_TRUE(first.ok() && second.ok());
    first.set_acknowledging(false);  // so a stream new to the second relay resends everything
    user = vopa::object<rq_test::packet_sink>(new rq_test::packet_sink);
    first.answer({r.first});
    ASSERT_TRUE(connect(first, {{"lb", "3"}})) << r.what;
    send("p1");
    ASSERT_TRUE(first.wait_payloads(1));
    first.cut();
    rq_test::rq_relay& landing = r.to_second_relay ? second : first;
    ASSERT_TRUE(landing.wait_heads(r.to_second_relay ? 1 : 2)) << r.what;
    const std::string head = landing.heads().back();
    EXPECT_EQ(field(head, "Key"), field(first.heads().front(), "Key")) << r.what;
    EXPECT_EQ(field(first.heads().front(), "Lb"), "3") << r.what;
    EXPECT_EQ(field(head, "Lb"), r.lb) << r.what;
    send("p2");
    ASSERT_TRUE(landing.wait_payloads(2)) << r.what;
    // A relay new to the stream gets the unacknowledged packet again.
    EXPECT_EQ(landing.payloads(), (strings{"p1", "p2"})) << r.what;
    EXPECT_EQ((r.to_second_relay ? first : second).heads().size(), r.to_second_relay ? 1u : 0u) << r.what;
    EXPECT_EQ(user->broken_count(), 0) << r.what;
    sender->disconnect();
    sender.reset();
    EXPECT_TRUE(socket_test::wait_until([&] { return first.open_connections() + second.open_connections() == 0; }));
  }
}

// The first connection runs on a transport in memory, which breaks; the
// reconnect goes to the relay. What the replaced transport still tells its
// old sink changes nothing.
TEST_F(RqResume, LateCallbackOfAReplacedTransportIsIgnored) {
  std::string last_success;
  filter->configure(transport_test::isolated({{"connect", relay.connect_option()}, {"force", "direct"}}),
                    last_success, nullptr, nullptr, {});
  vopa::object<rq_test::memory_transport> old(new rq_test::memory_transport);
  vopa::object<vopa::AutoTransportFilter::Sink> wrapper = filter->create_sink(user);
  old->set_sink(wrapper);
  std::thread answer([&] {
    old->wait_sent(1);
    old->deliver("HTTP/1.0 200 OK\r\nState: 0\r\n\r\n");
  });
  options_map attempt{{"force", "direct"}};
  sender = wrapper->start(old, 10, &attempt);
  answer.join();
  ASSERT_TRUE(sender);
  send("p1");
  old->cut();
  ASSERT_TRUE(relay.wait_payloads(1)) << "resent on the new transport";

  {
    vopa::big_lock_guard lock;
    wrapper->received(vopa::netbuf::from_string("\x02z"));
    wrapper->queue_empty();
    wrapper->broken();
  }
  send("p2");
  ASSERT_TRUE(relay.wait_payloads(2));
  EXPECT_EQ(relay.payloads(), (strings{"p1", "p2"}));
  EXPECT_EQ(user->packets(), strings{});
  EXPECT_EQ(user->broken_count(), 0);
  EXPECT_EQ(relay.open_connections(), 1);
}

}  // namespace
