// The reconnecting filter under the multiplexer, to the relay stand-in in
// this process, directly and through squid: the stand-in cuts the TCP
// connection in the middle of a sequence-numbered stream on a TLS echo
// channel; 3000 ms of the driven clock later the filter resumes, the
// multiplexer and its TLS channel never notice, and the echo comes back
// whole and in order, the sends made while waiting included.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "mux/mux_test_support.h"
#include "mux/rpt_mux.h"
#include "net/socket_test_support.h"
#include "runtime/scheduler_probes.h"
#include "support/proxy_fixture.h"
#include "support/relay_test_state.h"
#include "tls/log_capture.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/relay_standin.h"
#include "tools/relay/test_services.h"
#include "transport/auto_transport.h"
#include "transport/reconnect_queue_filter.h"
#include "transport/transport_test_support.h"
#include "rq_filter_support.h"

namespace {

using namespace mux_test;

// The relay's cut comes with this many data packets of the stream.
constexpr std::uint64_t cut_at = 400;

std::string numbered(int i) {
  char line[32];
  std::snprintf(line, sizeof line, "seq %06d\n", i);
  return line;
}

std::string numbered_run(int from, int to) {
  std::string all;
  for (int i = from; i < to; ++i) all += numbered(i);
  return all;
}

class RqStandin : public socket_test::socket_layer_test, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    socket_layer_test::SetUp();
    standin::relay_standin_options options;
    options.credentials = qor_test::relay_test_credentials();
    options.events = events.listener();
    standin::mux_settings mux;
    mux.services = standin::test_services();
    options.mux = mux;
    options.rq.knobs.cut_after = cut_at;
    relay = std::make_unique<standin::relay_standin>(options);
    if (std::string(GetParam()) == "squid") proxy = std::make_unique<qor_test::proxy_server>(qor_test::proxy_config{});
  }
  void TearDown() override {
    if (mux) mux->disconnect();
    mux.reset();
    relay.reset();
    proxy.reset();
    socket_layer_test::TearDown();
  }

  transport_test::options_map options() const {
    transport_test::options_map o{{"connect", "127.0.0.1:" + std::to_string(relay->port())},
                                  {"original", "relay.test"}};
    if (proxy) {
      o["force"] = "https-proxy";
      o["http_proxy"] = "127.0.0.1:" + std::to_string(proxy->port());
    } else {
      o["force"] = "direct";
    }
    return transport_test::isolated(o);
  }

  // The multiplexer on the filter's transport; start_and_wait's failure
  // text, "" when it is ready.
  std::string connect() {
    mux = vopa::object<vopa::rptMux>(
        new vopa::rptMux(sink, "relay.test", "127.0.0.1", "", "", riro::CurrentUser, "Qor Tesna"));
    std::string last_success;
    vopa::AutoTransport selection(options(), last_success);
    selection.set_filter(vopa::create_reconnect_queue_filter());
    vopa::object<rptTransport> transport = selection.get_next(mux, false, 10, nullptr, nullptr, nullptr);
    if (!transport) return "no transport";
    try {
      mux->start_and_wait(transport, 10);
    } catch (const vopa::exception& e) {
      return e.what();
    }
    return "";
  }

  std::optional<standin::relay_event> told(const std::string& name) {
    return events.wait_for([&](const standin::relay_event& e) { return e.name == name; }, std::chrono::seconds(20));
  }

  rq_test::locked_driven_clock clock{50000};
  transport_test::no_environment_proxy m_environment;
  mux_environment env;
  standin::event_queue events;
  std::unique_ptr<standin::relay_standin> relay;
  std::unique_ptr<qor_test::proxy_server> proxy;
  vopa::object<recording_mux_sink> sink{new recording_mux_sink};
  vopa::object<vopa::rptMux> mux;
};

TEST_P(RqStandin, ResumeAfterACutKeepsTheTlsChannelAndTheStream) {
  log_capture logs;
  ASSERT_EQ(connect(), "");
  const long long channel = mux->open_channel("TEST_ECHO", true);

  // One send a packet of the stream: enough of them that the relay cuts.
  const int before_wait = static_cast<int>(cut_at) + 100;
  for (int i = 0; i < before_wait; ++i) mux->send(channel, vopa::netbuf::from_string(numbered(i)), false);
  const std::optional<standin::relay_event> cut = told("rq-cut");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->field("packets"), std::to_string(cut_at));
  ASSERT_TRUE(socket_test::wait_until(
      [&] { return !logs.matching("restarting the connection after a short delay...").empty(); }));

  const int total = before_wait + 100;
  for (int i = before_wait; i < total; ++i)  // while waiting
    mux->send(channel, vopa::netbuf::from_string(numbered(i)), false);
  clock.set(52999);
  EXPECT_TRUE(logs.matching("running reconnect").empty()) << "not before 3000 ms";
  clock.set(53000);

  const std::string expected = numbered_run(0, total);
  EXPECT_EQ(sink->wait_for(channel, expected.size()), expected);
  EXPECT_EQ(sink->broken_count(), 0);
  const std::optional<standin::relay_event> resumed = events.wait_for(
      [](const standin::relay_event& e) { return e.name == "rq" && e.field("resume") == "1"; },
      std::chrono::seconds(20));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->field("answer"), "200");
  EXPECT_EQ(logs.matching("running reconnect").size(), 1u);
  // The queue resent from what the relay reported it had.
  EXPECT_EQ(logs.matching("new state for sent = " + std::to_string(cut_at) + ",").size(), 1u);
  for (const standin::relay_event& e : events.events())
    EXPECT_TRUE(e.name != "rq-error" && e.name != "rq-end" && e.name != "frame-dropped") << e.json();
}

INSTANTIATE_TEST_SUITE_P(Routes, RqStandin, testing::Values("direct", "squid"));

}  // namespace
