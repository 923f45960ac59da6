/*
 * Tests the sink that turns the socket layer's connect callbacks into a blocking wait for a
 * transport. The socket side, obtained from set_sink(), reports connected() or failed(), and
 * wait_transport() returns the adapter or throws the failure. One test reports outcomes before
 * waiting; the other waits on a second thread until the connect time-out reports for it.
 */
#include "transport/rpt_netmt_connect_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fakes.h"
#include "net/connect_timeout.h"
#include "runtime/scheduler.h"
#include "runtime/scheduler_probes.h"
#include "runtime/time_base.h"

namespace {

using bridge_test::fake_connection;
using bridge_test::recording_sink;

// What wait_transport gives: "(transport)" for a transport, else the
// description of the failure it throws.
std::string outcome(vopa::rpt_netmt_connect_sink& sink) {
  try {
    // An empty handle gets a text of its own, so it can never pass for a transport in the table.
    return sink.wait_transport() ? "(transport)" : "(empty)";
  } catch (const vopa::exception& e) {
    return e.description();
  }
}

// A failure wins over a transport in either order, and a later failure replaces an earlier one.
TEST(RptNetmtConnectSinkTest, OutcomesBeforeTheWaitGiveTheLastFailureElseTheTransport) {
  enum kind { connect, fail };
  struct step {
    kind what;
    const char* failure;
  };
  const struct {
    const char* name;
    std::vector<step> steps;
    const char* outcome;
  } cases[] = {
      {"connected", {{connect, nullptr}}, "(transport)"},
      {"connected, then failed", {{connect, nullptr}, {fail, "refused"}}, "refused"},
      {"failed, then connected", {{fail, "refused"}, {connect, nullptr}}, "refused"},
      {"failed twice", {{fail, "first"}, {fail, "second"}}, "second"},
  };
  for (const auto& c : cases) {
    vopa::object<recording_sink> receiver(new recording_sink);
    vopa::refc_obj<vopa::rpt_netmt_connect_sink> sink = vopa::rpt_netmt_connect_sink::create();
    vopa::refc_obj<vopa::i_netmt_connect_sink> socket_side = sink->set_sink(receiver);
    vopa::refc_obj<vopa::i_netmt_sink> events;
    for (const step& s : c.steps) {
      if (s.what == connect)
        socket_side->connected(vopa::refc_obj<fake_connection>(new fake_connection(true, nullptr)),
                               events);
      else
        socket_side->failed(vopa::exception(s.failure));
    }
    EXPECT_EQ(outcome(*sink), c.outcome) << c.name;
    // "failed twice" never connects and so has no forwarder to test.
    if (!events) continue;
    // The adapter reports to the sink given before the connection.
    vopa::netbuf data = vopa::netbuf::from_string("first bytes");
    vopa::netmt_packet_handled token;
    events->received(data, token);
    EXPECT_EQ(receiver->bytes(), "first bytes") << c.name;
  }
}

// Without an outcome the wait blocks; the socket layer's connect time-out,
// driven here through the relative clock, ends it.
TEST(RptNetmtConnectSinkTest, HangingAttemptEndsWithTheConnectTimeout) {
  sched_test::driven_clock clock(vopa::relative_time());
  vopa::refc_obj<vopa::rpt_netmt_connect_sink> sink = vopa::rpt_netmt_connect_sink::create();
  vopa::refc_obj<vopa::i_netmt_connect_sink> attempt = vopa::create_netmt_connect_timeout(
      vopa::scheduler_pool(), sink->set_sink(vopa::object<rptTransportSink>()), 20000);

  // The wait blocks, so it runs on another thread while this one moves the clock.
  std::future<std::string> waited = std::async(std::launch::async, [&] { return outcome(*sink); });
  clock.set(clock.time() + 20000);
  if (waited.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // The destructor of a future from std::async waits for its task, so the wait has to be ended
    // by hand before FAIL() returns; otherwise the test would hang.
    sink->set_sink(vopa::object<rptTransportSink>())->failed(vopa::exception("gave up"));
    FAIL() << "the time-out did not end the wait";
  }
  EXPECT_EQ(waited.get(), "connection timeout");
}

}  // namespace
