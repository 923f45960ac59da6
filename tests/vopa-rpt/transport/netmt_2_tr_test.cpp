/*
 * Tests the adapter that presents a socket-layer connection as an rptTransport. Cases hand a fake
 * connection to the connect sink and get back two ends: the transport that the user calls, and the
 * forwarder in m_events that takes the socket layer's events. Calls on the transport are checked
 * by what the fake connection recorded, events on the forwarder by what the recording sink heard.
 * Both ends are driven from the test's own thread, so results can be checked right after each
 * call.
 */
#include "transport/netmt_2_tr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge_fakes.h"
#include "packet/packet.h"
#include "support/exception_text.h"
#include "runtime/scheduler_probes.h"
#include "tls/log_capture.h"
#include "transport/rpt_netmt_connect_sink.h"

namespace {

using bridge_test::fake_connection;
using bridge_test::recording_sink;

using qor_test::failure_of;

// The description of the exception for a "get" on an empty handle, built once so that cases can
// compare failures by text.
const std::string empty_handle = vopa::exception::function("get").description();

// An adapter over a fake connection with its own event thread, so the test
// delivers the socket layer's events itself, on its own thread.
class Netmt2TrTest : public testing::Test {
 protected:
  // The connection is reported before the wait begins, so wait_transport() finds its outcome
  // already there and does not block.
  vopa::object<rptTransport> connect(vopa::object<rptTransportSink> sink) {
    vopa::refc_obj<vopa::rpt_netmt_connect_sink> connect_sink =
        vopa::rpt_netmt_connect_sink::create();
    // set_sink() returns the side that the socket layer talks to, and connected() fills m_events
    // with the forwarder. The sink has to be set first for the new adapter to report to it.
    connect_sink->set_sink(std::move(sink))->connected(m_connection, m_events);
    return connect_sink->wait_transport();
  }
  vopa::object<rptTransport> connect() { return connect(m_sink); }

  void deliver(const std::string& bytes) {
    vopa::netbuf data = vopa::netbuf::from_string(bytes);
    vopa::netmt_packet_handled token;
    m_events->received(data, token);
  }

  // Declared before m_connection, which keeps a pointer to it: members are destroyed in reverse
  // order, so the settings outlive the fixture's hold on the connection.
  net_test::fake_socket_settings m_tcp;
  vopa::refc_obj<fake_connection> m_connection{new fake_connection(true, &m_tcp)};
  vopa::object<recording_sink> m_sink{new recording_sink};
  vopa::refc_obj<vopa::i_netmt_sink> m_events;  // the adapter's forwarder
};

// Local disconnects and socket errors in any order: the sink hears broken()
// once, the connection is disconnected once, and an error reported to a
// forwarder that has let go already is answered with the empty-handle error.
// Dropping the forwarder afterwards changes nothing; dropping it first
// disconnects.
TEST_F(Netmt2TrTest, DisconnectsAndSocketErrorsBreakOnce) {
  const struct {
    const char* name;
    std::vector<const char*> steps;  // "disconnect", "error" or "drop"
    int broken_lines;                // "transport broken" log lines
  } cases[] = {
      {"disconnect twice", {"disconnect", "disconnect"}, 0},
      {"disconnect, then socket error", {"disconnect", "error"}, 1},
      {"socket error, then disconnect", {"error", "disconnect"}, 1},
      {"socket error twice", {"error", "error"}, 1},
      {"forwarder dropped", {"drop"}, 0},
      {"disconnect, then forwarder dropped", {"disconnect", "drop"}, 0},
  };
  for (const auto& c : cases) {
    log_capture log;
    // A new connection and a new sink for each row, so that the counts below start from zero;
    // connect() then replaces m_events as well.
    m_connection = vopa::refc_obj<fake_connection>(new fake_connection(true, &m_tcp));
    m_sink = vopa::object<recording_sink>(new recording_sink);
    vopa::object<rptTransport> transport = connect();
    bool errored = false;
    for (const char* step : c.steps) {
      const std::string s = step;
      if (s == "disconnect") {
        transport->disconnect();
      } else if (s == "drop") {
        m_events.reset();
      } else if (!errored) {
        // The first error is accepted even after a local disconnect, which is why "disconnect,
        // then socket error" expects one log line. Only a second error meets a forwarder that has
        // let go.
        errored = true;
        EXPECT_EQ(failure_of([&] { m_events->error(vopa::exception("remote closed")); }), "")
            << c.name;
      } else {
        EXPECT_EQ(failure_of([&] { m_events->error(vopa::exception("again")); }), empty_handle)
            << c.name;
      }
    }
    // Does nothing in the rows that dropped the forwarder already. In the others it is the late
    // drop, which must not raise either count above 1.
    m_events.reset();
    EXPECT_EQ(m_sink->broken_count(), 1) << c.name;
    EXPECT_EQ(m_connection->disconnects, 1) << c.name;
    EXPECT_EQ(log.matching("netmt sink: transport broken: ").size(),
              static_cast<std::size_t>(c.broken_lines))
        << c.name;
    // The same count as for the bare prefix, so each "transport broken" line carries the first
    // error's text and none comes from "again".
    EXPECT_EQ(log.matching("netmt sink: transport broken: remote closed").size(),
              static_cast<std::size_t>(c.broken_lines))
        << c.name;
    // Everything that needs the connection finds it gone.
    const vopa::netbuf data = vopa::netbuf::from_string("late");
    std::string answer;
    std::string request;
    // A well-formed request, so that ioctl() fails for want of the connection and not because of
    // its input.
    vopa::vopa_packet<std::string>::push(request, "get_dst");
    EXPECT_EQ(failure_of([&] { transport->send(data); }), empty_handle) << c.name;
    EXPECT_EQ(failure_of([&] { transport->no_delay(); }), empty_handle) << c.name;
    EXPECT_EQ(failure_of([&] { transport->ioctl(request, answer); }), empty_handle) << c.name;
    EXPECT_TRUE(m_connection->sent.empty()) << c.name;
  }
}

// Without a sink the bytes only move last_received, which until the first
// bytes is the adapter's creation time; a sink set later hears what follows.
TEST_F(Netmt2TrTest, LastReceivedStartsAtCreationAndFollowsTheBytes) {
  // Set up before connect(), because the adapter takes its creation time from this clock: 1000 at
  // creation, 1500 at the first bytes, 1750 at the second.
  sched_test::driven_clock clock(1000);
  vopa::object<rptTransport> transport = connect(vopa::object<rptTransportSink>());
  clock.advance(500);
  EXPECT_EQ(transport->last_received(), 1000);
  deliver("unheard");
  EXPECT_EQ(transport->last_received(), 1500);
  // Must be harmless with no sink set. The count of 1 further down shows that this event is not
  // kept for the sink that comes later.
  m_events->queue_empty();

  transport->set_sink(m_sink);
  clock.advance(250);
  deliver("heard");
  m_events->queue_empty();
  EXPECT_EQ(transport->last_received(), 1750);
  // Only the bytes delivered after set_sink() arrive; "unheard" is dropped and not replayed.
  EXPECT_EQ(m_sink->bytes(), "heard");
  EXPECT_EQ(m_sink->queue_empty_count(), 1);
  transport->disconnect();
  EXPECT_EQ(m_sink->broken_count(), 1);
}

TEST_F(Netmt2TrTest, ExceptionsOfTheSinkStayInTheAdapter) {
  // The fake sink still records each call it throws from, so the checks at the end show that every
  // event reached it although no exception came out to the caller.
  m_sink->throwing = true;
  vopa::object<rptTransport> transport = connect();
  EXPECT_EQ(failure_of([&] { deliver("bytes"); }), "");
  EXPECT_EQ(failure_of([&] { m_events->queue_empty(); }), "");
  EXPECT_EQ(failure_of([&] { transport->disconnect(); }), "");
  EXPECT_EQ(m_sink->bytes(), "bytes");
  EXPECT_EQ(m_sink->queue_empty_count(), 1);
  EXPECT_EQ(m_sink->broken_count(), 1);
  EXPECT_EQ(m_connection->disconnects, 1);
}

TEST_F(Netmt2TrTest, SendSharesTheCallersChunksWithoutAToken) {
  vopa::object<rptTransport> transport = connect();
  const vopa::netbuf data = vopa::netbuf::from_string(std::string(10000, 'p'));
  transport->send(data);
  ASSERT_EQ(m_connection->sent.size(), 1u);
  EXPECT_FALSE(m_connection->sent_with_token[0]);
  EXPECT_EQ(m_connection->sent[0].to_string(), std::string(10000, 'p'));
  EXPECT_EQ(data.size(), 10000) << "the caller's buffer is left as it was";
  const char* ours = nullptr;
  const char* sent = nullptr;
  int length = 0;
  // Compares the address of the first chunk on both sides. Equal contents would also hold for a
  // copy; only equal pointers prove that the memory is shared.
  vopa::netbuf::iterator(data).get(ours, length);
  vopa::netbuf::iterator(m_connection->sent[0]).get(sent, length);
  EXPECT_EQ(sent, ours) << "the bytes were copied";
}

TEST_F(Netmt2TrTest, NoDelayTravelsAsTheSocketsRequest) {
  vopa::object<rptTransport> transport = connect();
  // Leaves only the requests that no_delay() makes: first the lookup of the TCP interface, then
  // the setting itself.
  m_connection->requests.clear();
  transport->no_delay();
  const std::vector<std::string> requests = {"tcpip::tcp", "tcpip::tcp::set_no_delay::1"};
  EXPECT_EQ(m_connection->requests, requests);
  EXPECT_EQ(m_tcp.calls, std::vector<std::string>{"no_delay on"});
}

TEST_F(Netmt2TrTest, ConnectionWithoutTcpSettingsFailsTheirRequests) {
  m_connection = vopa::refc_obj<fake_connection>(new fake_connection(true, nullptr));
  vopa::object<rptTransport> transport = connect();
  // The failure names the lookup of the TCP interface, unlike the empty-handle error of a
  // connection that is gone. Both calls need that interface and so fail with the same text.
  const std::string no_tcp = vopa::exception::function("get_tcp_socket_interface").description();
  std::string request;
  vopa::vopa_packet<std::string>::push(request, "get_dst");
  std::string answer;
  EXPECT_EQ(failure_of([&] { transport->no_delay(); }), no_tcp);
  EXPECT_EQ(failure_of([&] { transport->ioctl(request, answer); }), no_tcp);
  EXPECT_TRUE(answer.empty());
}

}  // namespace
