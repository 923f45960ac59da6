// Named services over one multiplexed connection to the relay stand-in in
// this process, directly and through squid with CONNECT and TLS: the control
// RPC, named messages both ways, a ticketed download, and the end of every
// service when any channel ends.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mux/mux_test_support.h"
#include "net/net_test_support.h"
#include "net/socket_test_support.h"
#include "packet/packet.h"
#include "runtime/scheduler.h"
#include "support/proxy_fixture.h"
#include "support/relay_test_state.h"
#include "support/test_files.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/plugins_service.h"
#include "tools/relay/qormsg_hub.h"
#include "tools/relay/qort2_pairing.h"
#include "tools/relay/qorrpc_service.h"
#include "tools/relay/relay_standin.h"
#include "tools/relay/test_services.h"
#include "transport/auto_transport.h"
#include "tls/rpt_xyssl.h"
#include "tls/tls_pair.h"
#include "transport/transport_test_support.h"
#include "vopa-conn-qortesna/rpt_channel.h"
#include "vopa-conn-qortesna/rpt_channel_sink.h"
#include "vopa-conn-qortesna/rpt_msg.h"
#include "vopa-conn-qortesna/rpt_srmux.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t file_size = 1024 * 1024;

std::string file_bytes() {
  std::string bytes(file_size, '\0');
  // The multiplier is odd, so 256 neighbouring bytes all differ, and the shifted part changes
  // every 2048 bytes: byte 0 is 0, byte 2048 is 1. The pattern repeats only after 512 KiB, so a
  // lost or doubled block shows up in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 11));
  return bytes;
}

// A control call's payload: its number pushed last.
vopa::netbuf rpc_call(long number) {
  std::string payload;
  vopa::vopa_packet<long>::push(payload, number);
  return vopa::netbuf::from_string(payload);
}

// The relay's answer to a call number it does not know. Packets are read from the end, so the
// reader meets 1 first, then 2, then the text. The text repeats the number, which lets a test tell
// whose reply it got.
std::string unsupported_reply(long number) {
  std::string reply;
  vopa::vopa_packet<std::string>::push(reply, "unsupported call " + std::to_string(number));
  vopa::vopa_packet<long>::push(reply, 2);
  vopa::vopa_packet<long>::push(reply, 1);
  return reply;
}

// Gives the same fixed answer to each request and counts the requests, so a test can tell an
// answer of the sink from one given without it.
class address_sink : public vopa::rptSRMuxSink {
 public:
  explicit address_sink(bool accept = false) : m_accept(accept) {}
  bool service_address(const std::string&, const std::string&) override {
    ++asked;
    return m_accept;
  }
  int asked = 0;

 private:
  const bool m_accept;
};

// The count changes and is read under the waiter's mutex, because broken() may come from another
// thread than the test's. Tests first wait for the end and then compare the count with 1.
class counting_rpc_sink : public vopa::rpcWrapperSink {
 public:
  void func(const vopa::netbuf&, vopa::object<reply>) override {}
  void broken() override { m_events.update([&] { ++m_broken; }); }
  void pinged() override {}
  bool wait_broken() {
    return m_events.wait_for([&] { return m_broken > 0; });
  }
  int broken_count() {
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return m_broken;
  }

 private:
  net_test::waiter m_events;
  int m_broken = 0;
};

class recording_msg_sink : public vopa::rptMsgSink {
 public:
  void broken() override { m_events.update([&] { ++m_broken; }); }
  void message(vopa::object<vopa::rptMsg>, std::string name, vopa::netbuf& arguments) override {
    m_events.update([&] { m_messages.push_back(name + ":" + arguments.to_string()); });
  }
  // The result of the wait is not looked at: if fewer than n messages came in time, the shorter
  // list is returned and the caller's comparison fails showing what did arrive. The mutex is taken
  // again for the copy, as wait_for does not leave it held.
  std::vector<std::string> wait_messages(std::size_t n) {
    m_events.wait_for([&] { return m_messages.size() >= n; });
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return m_messages;
  }

 private:
  net_test::waiter m_events;
  std::vector<std::string> m_messages;
  int m_broken = 0;
};

// One download's bytes and how it ended ("complete", "error: <text>",
// "cancelled").
class recording_download_sink : public vopa::SRDownloaderSink {
 public:
  void download_packet(std::string, const vopa::netbuf& data) override {
    m_events.update([&] { m_data += data.to_string(); });
  }
  void download_error(std::string, std::string text) override { end("error: " + text); }
  void download_cancelled(std::string) override { end("cancelled"); }
  void download_complete(std::string) override { end("complete"); }

  // Returns all ends noted so far and not just the first, so comparing with a list of one also
  // catches a download that ended twice.
  std::vector<std::string> wait_end() {
    m_events.wait_for([&] { return !m_ends.empty(); });
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return m_ends;
  }
  std::string data() {
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return m_data;
  }

 private:
  void end(const std::string& how) {
    m_events.update([&] { m_ends.push_back(how); });
  }
  net_test::waiter m_events;
  std::string m_data;
  std::vector<std::string> m_ends;
};

// A service's sink; with throw_on_broken it throws once it has counted the
// end.
class service_sink : public rptTransportSink {
 public:
  explicit service_sink(bool throw_on_broken = false) : m_throw_on_broken(throw_on_broken) {}
  void received(const vopa::netbuf&) override {}
  void queue_empty() override {}
  void broken() override {
    m_events.update([&] { ++m_broken; });
    if (m_throw_on_broken) throw vopa::exception("sink failure");
  }
  bool wait_broken() {
    return m_events.wait_for([&] { return m_broken > 0; });
  }
  int broken_count() {
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return m_broken;
  }

 private:
  const bool m_throw_on_broken;
  net_test::waiter m_events;
  int m_broken = 0;
};

// A framed channel's sink: writes down "<sub-channel>:<payload>" per frame
// and, with echo_to, sends each frame back on its sub-channel.
class framed_sink : public vopa::rptChannelSink {
 public:
  void received_channel(int sub_channel, const vopa::netbuf& payload) override {
    m_events.update([&] { m_frames.push_back(std::to_string(sub_channel) + ":" + payload.to_string()); });
    // The echo is sent after update has returned, so the waiter's mutex is not held while the
    // channel sends. The frame is already written down by then: whoever sees the echo can rely on
    // this sink having the frame.
    if (echo_to) echo_to->send(sub_channel, payload);
  }
  void received(const vopa::netbuf&) override {}
  void broken() override {}
  void queue_empty() override {}
  std::vector<std::string> wait_frames(std::size_t n) {
    m_events.wait_for([&] { return m_frames.size() >= n; });
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return m_frames;
  }

  // The channel this sink hears (it outlives the sink's events); set before
  // the channel starts.
  vopa::rptChannel* echo_to = nullptr;

 private:
  net_test::waiter m_events;
  std::vector<std::string> m_frames;
};

// What a test can change about the relay; the defaults give one that accepts the connection and
// serves plugins plainly. Tests fill it with designated initializers, which must follow the order
// of the fields here.
struct relay_setup {
  standin::plugins_answer plugins = standin::plugins_answer::plain;
  standin::mux_answer_kind answer = standin::mux_answer_kind::accept;
  std::string extra_answer_fields;
};

class NamedServices : public socket_test::socket_layer_test {
 protected:
  // The connection, the relay and the proxy go before the base counts the
  // descriptors left open.
  void TearDown() override {
    // Members are destroyed only after TearDown has run, so whatever holds a descriptor has to be
    // let go by hand here. Both objects are disconnected whether or not the test connected them.
    m_services->disconnect();
    m_other->disconnect();
    m_relay.reset();
    m_squid.reset();
    socket_test::socket_layer_test::TearDown();
  }

  // Writes the file to download and starts a relay with all the services the tests use. The hub
  // and the pairing stay members of the fixture, so that a test can push messages and join
  // channels from the relay's side. Called again, it replaces the relay, while the event queue
  // goes on with the events of both.
  void start_relay(relay_setup setup = {}) {
    qor_test::write_file(m_plugins.file("pkg.bin"), file_bytes());
    standin::relay_standin_options options;
    options.credentials = qor_test::relay_test_credentials();
    options.events = m_events.listener();
    standin::mux_settings mux;
    mux.services = standin::test_services();
    standin::add_qorrpc_service(mux.services);
    standin::add_plugins_service(mux.services, m_plugins.path(), setup.plugins);
    m_hub.add_to(mux.services);
    m_pairing.add_to(mux.services);
    mux.answer = setup.answer;
    mux.extra_answer_fields = setup.extra_answer_fields;
    options.mux = mux;
    m_relay = std::make_unique<standin::relay_standin>(options);
  }

  // start_and_wait of the services (the fixture's by default) with the
  // method forced; "https-proxy" goes through squid.
  // A wildcard mux_target ("geo*.relay.test") lets the multiplexer offer
  // georeconnect.
  bool connect(const std::string& method = "direct", vopa::object<vopa::rptSRMux> services = {},
               bool allow_georeconnect = false, const std::string& mux_target = "127.0.0.1") {
    // The relay's port is known only once it runs, so start_relay has to come before connect.
    transport_test::options_map options{
        {"connect", "127.0.0.1:" + std::to_string(m_relay->port())},
        {"force", method},
        {"original", "relay.test"}};
    // There is one proxy per fixture: a second "https-proxy" connect in the same test would
    // replace the squid that the first connection runs through.
    if (method == "https-proxy") {
      m_squid = std::make_unique<qor_test::proxy_server>();
      options["http_proxy"] = m_squid->address();
    }
    m_lasts.emplace_back();
    m_selections.push_back(
        std::make_unique<vopa::AutoTransport>(transport_test::isolated(options), m_lasts.back()));
    if (!services) services = m_services;
    // A failed handshake comes back as false, but a redirection leaves as an exception, which a
    // test that provokes one has to catch.
    return services->start_and_wait(10, vopa::scheduler_pool(), *m_selections.back(), m_rpc_sink,
                                    allow_georeconnect, "relay.test", mux_target, "", "");
  }

  // The relay's number of the multiplexed connection.
  int relay_connection() {
    // Gives 0 if no "mux" event came within ten seconds. It suits tests with a single connection;
    // with two, the events have to be told apart by their connection numbers.
    auto mux = m_events.wait_for([](const standin::relay_event& e) { return e.name == "mux"; }, 10s);
    return mux ? mux->connection : 0;
  }

  transport_test::no_environment_proxy m_environment;
  mux_test::mux_environment m_settings;
  qor_test::temp_folder m_plugins;
  standin::event_queue m_events;
  standin::qormsg_hub m_hub;
  standin::qort2_pairing m_pairing;
  std::unique_ptr<standin::relay_standin> m_relay;
  std::unique_ptr<qor_test::proxy_server> m_squid;
  // A deque, because its strings stay where they are when another is added, so a selection may
  // keep a reference to the one it was given. The selections are held by pointer for the same
  // reason.
  std::deque<std::string> m_lasts;
  std::vector<std::unique_ptr<vopa::AutoTransport>> m_selections;
  // Must stand before m_services, which is built with it.
  vopa::refc_obj<address_sink> m_address_sink{new address_sink};
  vopa::object<vopa::rptSRMux> m_services{new vopa::rptSRMux(m_address_sink)};
  // A second connection, as the peer of a session has.
  vopa::object<vopa::rptSRMux> m_other{new vopa::rptSRMux({})};
  vopa::object<counting_rpc_sink> m_rpc_sink{new counting_rpc_sink};
};

class NamedServicesByMethod : public NamedServices, public testing::WithParamInterface<const char*> {};

TEST_P(NamedServicesByMethod, ControlCallMessagesBothWaysAndDownloadByteExact) {
  start_relay();
  ASSERT_TRUE(connect(GetParam()));

  long timeout = 10;
  // The relay does not know call 7 and says so with the number in its text, so the expected reply
  // proves that the payload made the whole round trip.
  EXPECT_EQ(m_services->rpc()->call(rpc_call(7), &timeout).to_string(), unsupported_reply(7));

  vopa::object<recording_msg_sink> msg_sink(new recording_msg_sink);
  vopa::object<vopa::rptMsg> messages(new vopa::rptMsg(msg_sink));
  // The endpoint plays both parts: it is the sink of the channel it asks for, and it then sends
  // through the transport it gets back.
  messages->start(m_services->get_msg_transport(messages));
  vopa::netbuf arguments = vopa::netbuf::from_string("to relay");
  messages->send("hello", arguments);
  // Once "hello" is there, the relay has this connection's message channel, which the push below
  // needs in order to reach the client.
  const std::vector<standin::qormsg_hub::message> arrived = m_hub.wait_for(1, 10s);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].name, "hello");
  EXPECT_EQ(arrived[0].arguments, "to relay");
  ASSERT_TRUE(m_hub.push(relay_connection(), "welcome", "to client"));
  EXPECT_EQ(msg_sink->wait_messages(1), std::vector<std::string>{"welcome:to client"});

  vopa::object<recording_download_sink> download_sink(new recording_download_sink);
  vopa::object<vopa::SRDownloader> downloader = m_services->create_downloader(download_sink);
  downloader->download("pkg.bin", file_size, 0);
  EXPECT_EQ(download_sink->wait_end(), std::vector<std::string>{"complete"});
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not two files of 1 MiB.
  EXPECT_TRUE(download_sink->data() == file_bytes()) << download_sink->data().size() << " bytes";

  m_services->disconnect();
  EXPECT_TRUE(m_rpc_sink->wait_broken());
  // Looked at after the disconnect, so that an orderly end noted by then is held to the same rule
  // as the traffic before it.
  for (const standin::relay_event& e : m_events.events())
    EXPECT_TRUE(e.name != "error" && e.name != "frame-dropped") << e.json();
}

INSTANTIATE_TEST_SUITE_P(Methods, NamedServicesByMethod, testing::Values("direct", "https-proxy"),
                         [](const auto& info) {
                           // Test names may not contain a dash, so "https-proxy" becomes
                           // "https_proxy".
                           std::string name = info.param;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

// One channel closed by the relay ends the connection: every service hears
// broken() once, also those opened after a service whose sink throws on it,
// and a pending download fails.
TEST_F(NamedServices, AnyClosedChannelEndsEveryServiceOnce) {
  // In the first case the download stalls, so it is still pending when the other service closes
  // its channel. In the second the download's own channel is the one that breaks.
  const struct {
    const char* closing;
    standin::plugins_answer plugins;
  } cases[] = {
      {"TEST_CLOSE_AFTER", standin::plugins_answer::stall},
      {"PLUGINS", standin::plugins_answer::broken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closing);
    // Each case needs new objects: the connection of the case before has ended, and its broken()
    // is already in the old sink's count.
    m_services = vopa::object<vopa::rptSRMux>(new vopa::rptSRMux(m_address_sink));
    m_rpc_sink = vopa::object<counting_rpc_sink>(new counting_rpc_sink);
    start_relay({.plugins = c.plugins});
    ASSERT_TRUE(connect());

    // Keep this one ahead of the downloader and the other two services: they are there to show
    // that its exception does not keep the end from them.
    vopa::object<service_sink> throwing(new service_sink(true));
    m_services->get_transport("TEST_SEQ_ECHO", throwing, true);
    vopa::object<recording_download_sink> download_sink(new recording_download_sink);
    vopa::object<vopa::SRDownloader> downloader = m_services->create_downloader(download_sink);
    vopa::object<service_sink> echo(new service_sink);
    m_services->get_transport("TEST_ECHO", echo, false);
    vopa::object<service_sink> closing(new service_sink);
    vopa::object<rptTransport> close_after =
        m_services->get_transport("TEST_CLOSE_AFTER", closing, true);

    downloader->download("pkg.bin", file_size, 0);
    // Only the first case needs a push: the 2000 bytes make TEST_CLOSE_AFTER close its channel,
    // while in the second the download request is enough. The std::string makes this a comparison
    // of text and not of pointers.
    if (std::string(c.closing) == "TEST_CLOSE_AFTER")
      close_after->send(vopa::netbuf::from_string(std::string(2000, 'x')));

    EXPECT_TRUE(m_rpc_sink->wait_broken());
    EXPECT_TRUE(echo->wait_broken());
    EXPECT_EQ(download_sink->wait_end(), std::vector<std::string>{"error: Connection broken"});
    EXPECT_EQ(throwing->broken_count(), 1);
    EXPECT_EQ(echo->broken_count(), 1);
    EXPECT_EQ(closing->broken_count(), 1);
    EXPECT_EQ(m_rpc_sink->broken_count(), 1);
    // The transport object outlives its connection, but a late send must throw and not vanish
    // silently. Opening a new service on the ended connection is refused as well.
    EXPECT_THROW(close_after->send(vopa::netbuf::from_string("late")), vopa::exception);
    EXPECT_THROW(m_services->get_session_transport(echo), vopa::exception);
  }
}

// Replies keep their calls apart and their order, with the relay's answers
// on a pool of threads.
TEST_F(NamedServices, ThousandCallsAnsweredInOrder) {
  start_relay();
  ASSERT_TRUE(connect());
  vopa::object<vopa::rpcWrapper> rpc = m_services->rpc();
  std::vector<vopa::rpcCalls::call> calls;
  // All calls are started before the first wait, so that many are pending together. The call for n
  // carries the number n + 100 and lies at index n - 1: calls[0] is call 101, calls[999] is call
  // 1100.
  for (long n = 1; n <= 1000; ++n) calls.push_back(rpc->async_call(rpc_call(n + 100)));
  for (long n = 1; n <= 1000; ++n) {
    // Set anew for each call, since wait gets a pointer to it and could change it.
    long timeout = 20;
    ASSERT_EQ(calls[n - 1]->wait(&timeout).to_string(), unsupported_reply(n + 100)) << n;
  }
  // The replies only show that each call got its own answer; the order in which the relay took the
  // calls is read from its event log.
  std::vector<std::string> order;
  for (const standin::relay_event& e : m_events.events())
    if (e.name == "rpc") order.push_back(e.field("no"));
  ASSERT_EQ(order.size(), 1000u);
  for (long n = 1; n <= 1000; ++n) EXPECT_EQ(order[n - 1], std::to_string(n + 100));
}

// Two connections' session channels, joined by the relay, carry the peers'
// own TLS end to end, and a framed channel inside it.
// One end reaches the relay through squid, the other directly.
TEST_F(NamedServices, PairedSessionChannelsCarryFramesInsideEndToEndTls) {
  start_relay();
  ASSERT_TRUE(connect("https-proxy"));
  ASSERT_TRUE(connect("direct", m_other));

  vopa::object<framed_sink> client_sink(new framed_sink);
  vopa::object<framed_sink> server_sink(new framed_sink);
  vopa::object<vopa::rptChannel> client_frames(new vopa::rptChannel(client_sink));
  vopa::object<vopa::rptChannel> server_frames(new vopa::rptChannel(server_sink));
  // Only the server's sink echoes. If the client's did too, each frame would travel back and forth
  // without end.
  server_sink->echo_to = server_frames.get();
  // Each layer is built with the one above it as its sink: the framed sink under the channel, the
  // channel under TLS, TLS under the session channel. The last argument is false for the client's
  // end and true for the server's.
  vopa::object<vopa::rptXYSSL> client(new vopa::rptXYSSL(client_frames, tls_test::client_context(), false));
  vopa::object<vopa::rptXYSSL> server(new vopa::rptXYSSL(server_frames, tls_test::server_context(), true));
  vopa::object<rptTransport> client_channel = m_services->get_session_transport(client);
  vopa::object<rptTransport> server_channel = m_other->get_session_transport(server);
  std::vector<standin::qort2_pairing::end> ends;
  for (const standin::relay_event& e : m_events.events()) {
    if (e.name != "mux") continue;
    // The pairing names an end by connection and channel number, which the client side does not
    // know. Both are taken from the relay's "open" event for the session service, matched by
    // connection because the two connections open the same service.
    auto open = m_events.wait_for(
        [&](const standin::relay_event& o) {
          return o.name == "open" && o.field("service") == "QORT2" && o.connection == e.connection;
        },
        10s);
    ASSERT_TRUE(open);
    ends.emplace_back(e.connection, std::stoll(open->field("channel")));
  }
  ASSERT_EQ(ends.size(), 2u);
  // Joined before TLS starts, so that the first handshake bytes already have a peer to go to.
  ASSERT_TRUE(m_pairing.pair(ends[0], ends[1]));
  // Started from the bottom up, each layer on the one below: TLS on the session channels first,
  // then the framed channels on TLS.
  server->start(server_channel);
  client->start(client_channel);
  server_frames->start(server);
  client_frames->start(client);

  // A TLS record carries at most 16384 bytes, so the payload of 100000 needs at least seven, and
  // the channel has to put the frame together again. The last frame has no payload and must still
  // arrive as an event.
  const std::vector<std::string> frames{"-1:version 1", "-2:" + std::string(100000, 'c'), "7:"};
  client_frames->send(-1, vopa::netbuf::from_string("version 1"));
  client_frames->send(-2, vopa::netbuf::from_string(std::string(100000, 'c')));
  client_frames->send(7, vopa::netbuf());
  // The client's frames are the server's echoes, so when this wait is over the server has written
  // down the same frames.
  EXPECT_TRUE(client_sink->wait_frames(frames.size()) == frames);
  EXPECT_TRUE(server_sink->wait_frames(frames.size()) == frames);
}

TEST_F(NamedServices, FailedHandshakeReturnsFalseAndLeavesNoServices) {
  start_relay({.answer = standin::mux_answer_kind::no_protocol});
  EXPECT_FALSE(connect());
  vopa::object<service_sink> sink(new service_sink);
  EXPECT_THROW(m_services->get_session_transport(sink), vopa::exception);
  // After the failure rpc() gives an empty object, so callers have to test it before use.
  EXPECT_FALSE(m_services->rpc());
}

// A relay that sends the client elsewhere ends the attempt with the
// multiplexer's exception, and the connection it answered on is closed.
struct redirection_case {
  const char* name;
  // Whole header lines for the relay's answer, each with its own line end.
  const char* fields;
  // The first is the address sink's fixed answer; the second both allows the reconnect and selects
  // the wildcard target.
  bool sink_accepts, georeconnect;
  const char* outcome;
};

class NamedServicesRedirected : public NamedServices,
                                public testing::WithParamInterface<redirection_case> {};

TEST_P(NamedServicesRedirected, EndTheAttemptAndCloseItsConnection) {
  const redirection_case& c = GetParam();
  start_relay({.extra_answer_fields = c.fields});
  // Built here and not taken from the fixture, because the sink's answer differs from case to
  // case.
  vopa::object<vopa::rptSRMux> services(
      new vopa::rptSRMux(vopa::refc_obj<address_sink>(new address_sink(c.sink_accepts))));
  // Stays as it is when connect returns, whether with true or false, so a missing exception shows
  // up as a wrong outcome.
  std::string outcome = "connected";
  try {
    connect("direct", services, c.georeconnect, c.georeconnect ? "geo*.relay.test" : "127.0.0.1");
  } catch (const vopa::rptMux::servicereconnect& redirect) {
    outcome = "service " + redirect.address;
  } catch (const vopa::rptMux::georeconnect&) {
    outcome = "georeconnect";
  }
  EXPECT_EQ(outcome, c.outcome);
  const int connection = relay_connection();
  // Waited for before the disconnect below, so the closing seen here is the work of the failed
  // attempt itself.
  EXPECT_TRUE(m_events.wait_for(
      [&](const standin::relay_event& e) { return e.name == "closed" && e.connection == connection; },
      10s));
  EXPECT_FALSE(services->rpc());
  services->disconnect();
}

// The sink of the second case would refuse, but its answer names no service address, so that
// outcome rests on the georeconnect permission. The first field becomes the test's name and may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, NamedServicesRedirected,
    testing::Values(
        redirection_case{"ServiceAddress", "Service-Address: s2.relay.test\r\nService-Ports: 443\r\n",
                         true, false, "service s2.relay.test"},
        redirection_case{"NewPublicIp", "Public-Ip: 192.0.2.1\r\nGeoreconnect: 1\r\n", false, true,
                         "georeconnect"}),
    [](const testing::TestParamInfo<redirection_case>& info) { return info.param.name; });

// The relay may ask about another service address once: later requests, and
// an object without sink, allow it without asking anyone.
TEST(NamedServicesSink, ServiceAddressAsksTheSinkOnce) {
  vopa::refc_obj<address_sink> sink(new address_sink);
  vopa::object<vopa::rptSRMux> with_sink(new vopa::rptSRMux(sink));
  // The first false is the sink's own refusal. The second request, for the same address, is
  // allowed although the sink would refuse again: its earlier answer is not remembered, and the
  // count stays at 1.
  EXPECT_FALSE(with_sink->service_address("gw2.relay.test", "443"));
  EXPECT_TRUE(with_sink->service_address("gw2.relay.test", "443"));
  EXPECT_EQ(sink->asked, 1);
  vopa::object<vopa::rptSRMux> without_sink(new vopa::rptSRMux({}));
  EXPECT_TRUE(without_sink->service_address("gw2.relay.test", "443"));
  // Disconnecting an object that was never connected, even twice, must do no harm; the fixture's
  // TearDown relies on it for m_other.
  without_sink->disconnect();
  without_sink->disconnect();
}

}  // namespace
