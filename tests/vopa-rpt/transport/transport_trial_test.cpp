// The trial of the transport selection against loopback sockets: refused
// ports, passes, a success and what it leaves behind, the filter, a silent
// tunnel peer on the driven clock, proxy methods without a proxy.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "support/exception_text.h"
#include "net/socket_test_support.h"
#include "runtime/scheduler_probes.h"
#include "runtime/time_base.h"
#include "tls/log_capture.h"
#include "transport/auto_transport.h"
#include "bridge_fakes.h"
#include "transport_test_support.h"

namespace {

using qor_test::failure_of;

using socket_test::loopback_socket;
using transport_test::options_map;
using strings = std::vector<std::string>;

// Common ground of the trial cases: one sink for all transports, proxy variables removed, and
// last_success as the string the selection updates on success.
class TransportTrial : public socket_test::socket_layer_test {
 protected:
  // "127.0.0.1:" and the ports, direct candidates only.
  static options_map direct_to(const std::vector<const loopback_socket*>& sockets) {
    std::string connect = "127.0.0.1:";
    // The colon is the last character only before the first port, so ports 5001 and 5002 give
    // "host:5001,5002" with no leading comma.
    for (const loopback_socket* s : sockets) connect += (connect.back() == ':' ? "" : ",") + std::to_string(s->port());
    return transport_test::isolated({{"connect", connect}, {"nooldhttp", ""}});
  }

  // Asks for the next transport with a time-out of 5 seconds. With one_attempt set, a failed
  // candidate gives an empty object and the following call goes on with the next one; without it,
  // the call keeps trying until a success or until the list is used up, which throws.
  vopa::object<rptTransport> next(vopa::AutoTransport& selection, bool one_attempt, std::string* method = nullptr,
                                  std::string* description = nullptr, options_map* connect_options = nullptr) {
    return selection.get_next(sink, one_attempt, 5, method, description, connect_options);
  }


  void TearDown() override {
    // Runs before the base class takes the socket layer down, so no kept transport is still
    // connected then. An entry may be empty, since keep stores whatever next returned, also after
    // a failure.
    for (auto& t : m_connected)
      if (t) t->disconnect();
    m_connected.clear();
    socket_layer_test::TearDown();
  }
  // Disconnected at the end of the case.
  vopa::object<rptTransport> keep(vopa::object<rptTransport> t) {
    // Returned unchanged, so that a call can be wrapped in keep and still be checked by
    // ASSERT_TRUE.
    m_connected.push_back(t);
    return t;
  }

  transport_test::no_environment_proxy m_environment;
  vopa::object<bridge_test::recording_sink> sink{new bridge_test::recording_sink};
  std::string last_success;
  std::vector<vopa::object<rptTransport>> m_connected;
};

TEST_F(TransportTrial, OneAttemptAtATimeThenTheListIsUsedUp) {
  // Sockets that are bound but don't listen hold their port while connections to it are refused,
  // which gives candidates that fail at once.
  loopback_socket a(AF_INET, loopback_socket::bound_only), b(AF_INET, loopback_socket::bound_only),
      c(AF_INET, loopback_socket::bound_only);
  vopa::AutoTransport selection(direct_to({&a, &b, &c}), last_success);
  transport_test::report_lines report;
  report.attach(selection);
  // Each call uses up one candidate and returns empty; only the fourth call, with nothing left,
  // throws.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(next(selection, true)) << "attempt " << i;
  EXPECT_EQ(report.lines.size(), 3u);
  EXPECT_EQ(failure_of([&] { next(selection, true); }), "Could not find any working transport");
  EXPECT_EQ(failure_of([&] { next(selection, false); }), "Could not find any working transport")
      << "a used-up selection stays used up";
  // The two throwing calls tried no candidate, so the count of reports hasn't moved.
  EXPECT_EQ(report.lines.size(), 3u);
  EXPECT_TRUE(last_success.empty());
}

// The test-mode walk of get_transports leaves the trial where it was.
TEST_F(TransportTrial, ListingKeepsThePosition) {
  loopback_socket a(AF_INET, loopback_socket::bound_only), b(AF_INET, loopback_socket::bound_only);
  vopa::AutoTransport selection(direct_to({&a, &b}), last_success);
  transport_test::report_lines report;
  report.attach(selection);
  EXPECT_FALSE(next(selection, true));
  selection.get_transports();
  std::string description;
  EXPECT_FALSE(next(selection, true, nullptr, &description));
  const std::string first = "direct 127.0.0.1:" + std::to_string(a.port()) + " 1000";
  const std::string second = "direct 127.0.0.1:" + std::to_string(b.port()) + " 999";
  // The first attempt reports a, the listing reports a and b, and the second attempt reports b.
  // Had the listing moved the position, the last line would be missing or different. Priorities
  // fall by one per port, from 1000 to 999.
  EXPECT_EQ(report.compacted(), (strings{first, first, second, second}));
  EXPECT_EQ(transport_test::compact(description), second);
}

TEST_F(TransportTrial, FurtherPassesAsRetryAllows) {
  loopback_socket refused(AF_INET, loopback_socket::bound_only);
  options_map options = direct_to({&refused});
  // Two retries come on top of the first pass: with a single candidate that makes three passes and
  // three reports, and the log counts down 2, 1.
  options["retry"] = "2";
  options["retry_interval"] = "0";
  log_capture log;
  vopa::AutoTransport selection(options, last_success);
  transport_test::report_lines report;
  report.attach(selection);
  EXPECT_EQ(failure_of([&] { next(selection, false); }), "Could not find any working transport");
  EXPECT_EQ(report.lines.size(), 3u);
  const strings passes = log.matching("AutoTransport: retries left: ");
  EXPECT_EQ(passes, (strings{"AutoTransport: retries left: 2", "AutoTransport: retries left: 1"}));
  // An interval of 0 goes straight to the next pass without a sleep.
  EXPECT_TRUE(log.matching("sleeping between retries").empty());
}

TEST_F(TransportTrial, SuccessOnTheThirdCandidateAndTheNextCallGoesOn) {
  // Two refused ports, then two listening ones. The candidates get priorities 1000, 999, 998 and
  // 997 in this order, so the first success carries 998.
  loopback_socket a(AF_INET, loopback_socket::bound_only), b(AF_INET, loopback_socket::bound_only),
      open(AF_INET, loopback_socket::listening), second(AF_INET, loopback_socket::listening);
  options_map options = direct_to({&a, &b, &open, &second});
  options["lb"] = "7";
  options["mtu"] = "1400";
  options["wininethtml"] = "yes";
  options["connect_timeout"] = "3";
  vopa::AutoTransport selection(options, last_success);
  log_capture log;

  // Both start with old content: the method must be overwritten, while the entry already in the
  // map must survive next to the new ones.
  std::string method = "old", description;
  options_map connect_options{{"kept", "1"}};
  ASSERT_TRUE(keep(next(selection, false, &method, &description, &connect_options)));
  const std::string port = std::to_string(open.port());
  EXPECT_EQ(method, "direct");
  EXPECT_EQ(description, "TCP connection to 127.0.0.1:" + port + " (998)");
  // The stored form has no priority, so the 0 given here matches although the candidate ran with
  // 998. The lb of 7 comes from the options.
  EXPECT_EQ(last_success, vopa::stored_form({"direct", {"127.0.0.1"}, {static_cast<unsigned short>(open.port())}, 0, 7}));
  // The whole map is compared, so options that only steer the selection, such as connect and
  // noreadopt, must not show up in it.
  EXPECT_EQ(connect_options, (options_map{{"connect_timeout", "3"},
                                          {"force", "direct"},
                                          {"kept", "1"},
                                          {"lb", "7"},
                                          {"mtu", "1400"},
                                          {"wininethtml", "yes"}}));
  EXPECT_EQ(log.matching("AutoTransport: trying to get a transport (3 secs timeout)").size(), 1u)
      << "the option's time-out replaces the caller's";

  // A success doesn't end the list: the same selection goes on behind the candidate that worked
  // and reaches the fourth one.
  ASSERT_TRUE(keep(next(selection, true, &method, &description)));
  EXPECT_EQ(description, "TCP connection to 127.0.0.1:" + std::to_string(second.port()) + " (997)");
}

// The filter's transport stands in for the connected one; when its start
// refuses a candidate the trial goes on with the next.
TEST_F(TransportTrial, FilterRefusingTheFirstCandidate) {
  struct filter_sink : vopa::AutoTransportFilter::Sink {
    explicit filter_sink(std::atomic<int>& starts) : starts(starts) {}
    void received(const vopa::netbuf&) override {}
    void broken() override {}
    void queue_empty() override {}
    vopa::object<rptTransport> start(vopa::object<rptTransport> transport, long timeout,
                                     options_map* connect_options) override {
      // Throws on the first start only. The TCP connection has succeeded by then, so this covers a
      // refusal that comes after the connect.
      if (++starts == 1) throw vopa::exception("refused by the filter");
      EXPECT_EQ(timeout, 5);
      // The connect options are already filled in when the filter starts, so it can read the
      // method in use.
      EXPECT_EQ(connect_options->at("force"), "direct");
      return transport;
    }
    // A reference to the filter's counter, so the count runs on across sinks, whether or not each
    // candidate gets its own.
    std::atomic<int>& starts;
  };
  struct filter : vopa::AutoTransportFilter {
    std::atomic<int> starts{0};
    void configure(const options_map&, std::string&, vopa::transport_report_fn, void*,
                   vopa::object<vopa::httpt_password>) override {}
    vopa::object<Sink> create_sink(vopa::object<rptTransportSink>) override {
      return vopa::object<Sink>(new filter_sink(starts));
    }
  };
  loopback_socket first(AF_INET, loopback_socket::listening), second(AF_INET, loopback_socket::listening);
  vopa::AutoTransport selection(direct_to({&first, &second}), last_success);
  // The raw pointer is kept only to read the counter later; the object passed to set_filter takes
  // over the ownership, so f must not be deleted here.
  auto* f = new filter;
  selection.set_filter(vopa::object<vopa::AutoTransportFilter>(f));
  std::string description;
  options_map connect_options;
  ASSERT_TRUE(keep(next(selection, false, nullptr, &description, &connect_options)));
  EXPECT_EQ(f->starts.load(), 2);
  // Priority 999 shows that the result is the second candidate, although the first one was
  // listening too.
  EXPECT_EQ(description, "TCP connection to 127.0.0.1:" + std::to_string(second.port()) + " (999)");
  EXPECT_EQ(connect_options.at("force"), "direct");
}

// A proxy method whose destination has no web proxy is passed over without
// a report, and the destination is not looked up again in the same
// selection, also when the environment names a proxy by then.
TEST_F(TransportTrial, ProxyMethodWithoutAProxy) {
  loopback_socket relay(AF_INET, loopback_socket::listening);
  vopa::AutoTransport selection(
      transport_test::isolated({{"connect", "127.0.0.1:" + std::to_string(relay.port())},
                                {"force", "https-proxy"},
                                {"retry", "1"},
                                {"retry_interval", "0"}}),
      last_success);
  transport_test::report_lines report;
  report.attach(selection);
  // The first pass finds no proxy and comes back empty. The variable set after it would name one,
  // and the fixture's m_environment removes it again at the end of the case.
  EXPECT_FALSE(next(selection, true));
  ::setenv("https_proxy", "127.0.0.1:9", 1);
  // One retry gives a second pass, which still comes back empty because the earlier lookup is
  // remembered. The third call has no pass left and throws.
  EXPECT_FALSE(next(selection, true));
  EXPECT_EQ(failure_of([&] { next(selection, true); }), "Could not find any working transport");
  EXPECT_TRUE(report.lines.empty());
}

// A tunnel peer that accepts and never answers: the attempt ends when the
// driven clock reaches its time-out, not before.
TEST_F(TransportTrial, SilentTunnelPeerFailsAtTheDeadline) {
  loopback_socket silent(AF_INET, loopback_socket::listening);
  // Starts at the present time and then moves only through set, so the 5 second time-out falls
  // exactly at start + 5000 milliseconds.
  sched_test::driven_clock clock{vopa::relative_time()};
  const long long start = clock.time();
  vopa::AutoTransport selection(
      transport_test::isolated({{"connect", "127.0.0.1:" + std::to_string(silent.port())}, {"force", "wstun-direct"}}),
      last_success);
  log_capture log;
  std::atomic<bool> done{false};
  vopa::object<rptTransport> result;
  // The attempt blocks until its time-out, so it runs on a thread of its own while this one plays
  // the peer and moves the clock.
  std::thread trial([&] {
    // An exception that left the thread function would end the whole process; here it becomes a
    // test failure.
    EXPECT_NO_THROW(result = next(selection, true));
    done = true;
  });
  const int peer = silent.accept_one();
  EXPECT_GE(peer, 0);
  pollfd readable{peer, POLLIN, 0};
  // Waits in real time until the request has arrived, so the clock moves only once the attempt is
  // waiting for an answer, not while it is still connecting.
  EXPECT_EQ(::poll(&readable, 1, 10000), 1) << "the tunnel sent no request";
  // One millisecond before the deadline the attempt must still be running.
  clock.set(start + 4999);
  EXPECT_FALSE(done.load()) << "ended before its time-out";
  clock.set(start + 5000);
  trial.join();
  // Written by the other thread, so it is read only after the join.
  EXPECT_FALSE(result);
  const strings failures = log.matching("AutoTransport: exception: ");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("timeout"), std::string::npos) << failures[0];
}

}  // namespace
