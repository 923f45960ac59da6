/*
 * Runs tcp_connect against real loopback sockets and checks the outcome that its sink records.
 * Where a table_resolver is alive, it replaces name lookup, so an invented host leads to the
 * addresses added, in the order of the add() calls. Cases wait on the sink before they read its
 * counters, because an outcome may arrive on another thread. The fixture compares descriptor
 * counts at the end, so a case that received a transport has to disconnect it first.
 */
#include "net/tcp_connect.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/time_base.h"
#include "net/tcp_socket_interface.h"
#include "socket_test_support.h"

namespace {

using socket_test::loopback_socket;
using socket_test::recording_connect_sink;
using socket_test::table_resolver;
using socket_test::wait_until;

class TcpConnectTest : public socket_test::socket_layer_test {
 protected:
  // Lives until after TearDown(), so a transport left in it would still be held while the
  // descriptors are counted.
  vopa::refc_obj<recording_connect_sink> m_sink{new recording_connect_sink};
};

// Tells which server a connection reached; the null arguments skip the parts of the address that
// are not wanted.
int remote_port(const vopa::refc_obj<vopa::i_netmt_transport>& transport) {
  int port = 0;
  vopa::get_tcp_socket_interface(transport)->get_remote_address(nullptr, &port, nullptr);
  return port;
}

TEST_F(TcpConnectTest, ConnectsToNumericAndLocalhostAddresses) {
  loopback_socket server(AF_INET, loopback_socket::listening);
  ASSERT_TRUE(server.ok());
  for (const char* host : {"127.0.0.1", "localhost"}) {
    // One sink per host: the counters add up, and wait() returns at once when an earlier outcome
    // is already recorded.
    vopa::refc_obj<recording_connect_sink> sink(new recording_connect_sink);
    vopa::tcp_connect(sink, host, server.port());
    ASSERT_TRUE(sink->wait()) << host;
    ASSERT_EQ(sink->connected_count(), 1) << host << ": " << sink->reason();
    EXPECT_EQ(remote_port(sink->transport()), server.port());
    // Takes this round's connection off the queue, so the next round accepts its own.
    EXPECT_GE(server.accept_one(), 0);
    sink->disconnect();
  }
}

TEST_F(TcpConnectTest, StaggeredAttemptDeliversTheSecondAddressAndClosesTheFirst) {
  loopback_socket silent(AF_INET6, loopback_socket::listening, 0);
  if (!silent.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_TRUE(silent.fill_backlog());
  loopback_socket server(AF_INET, loopback_socket::listening);
  ASSERT_TRUE(server.ok());
  table_resolver resolver;
  table_resolver::add(silent.address());
  table_resolver::add(server.address());
  // Counted after both listeners and the filler are open, so a later difference comes from the
  // sockets of tcp_connect alone.
  const int descriptors_before = socket_test::open_descriptor_count();

  const long long started = vopa::relative_time();
  vopa::tcp_connect(m_sink, "relay.test", 443);
  ASSERT_TRUE(m_sink->wait());
  const long long waited = vopa::relative_time() - started;

  ASSERT_EQ(m_sink->connected_count(), 1) << m_sink->reason();
  EXPECT_EQ(remote_port(m_sink->transport()), server.port());
  // The IPv4 address started only when its turn came.
  EXPECT_GE(waited, 500);
  // The IPv6 attempt, still pending, is closed: only the delivered socket
  // stays open.
  EXPECT_TRUE(
      wait_until([&] { return socket_test::open_descriptor_count() == descriptors_before + 1; }));
  m_sink->disconnect();
}

// Neither socket listens, so the kernel refuses both connects immediately. The 500 that the
// staggered case needs as a minimum is the upper limit here: a refusal must not wait for the next
// address's turn.
TEST_F(TcpConnectTest, RefusedAddressStartsTheNextAtOnce) {
  loopback_socket refusing_a(AF_INET, loopback_socket::bound_only);
  loopback_socket refusing_b(AF_INET, loopback_socket::bound_only);
  ASSERT_TRUE(refusing_a.ok() && refusing_b.ok());
  table_resolver resolver;
  table_resolver::add(refusing_a.address());
  table_resolver::add(refusing_b.address());

  const long long started = vopa::relative_time();
  vopa::tcp_connect(m_sink, "relay.test", 443);
  ASSERT_TRUE(m_sink->wait());
  EXPECT_LT(vopa::relative_time() - started, 500) << "the second address waited for its turn";
  EXPECT_EQ(m_sink->connected_count(), 0);
  EXPECT_EQ(m_sink->failed_count(), 1);
  EXPECT_NE(m_sink->reason().find("connect"), std::string::npos) << m_sink->reason();
  EXPECT_NE(m_sink->reason().find(vopa::safe_strerror(ECONNREFUSED)), std::string::npos)
      << m_sink->reason();
  // One lookup serves both addresses.
  EXPECT_EQ(table_resolver::asked.size(), 1u);
}

// The two addresses fail differently: the first already in socket(), the second by a refused
// connect. The reason therefore shows which of the two errors was kept.
TEST_F(TcpConnectTest, FailureCarriesTheFirstError) {
  loopback_socket refusing(AF_INET, loopback_socket::bound_only);
  ASSERT_TRUE(refusing.ok());
  table_resolver resolver;
  table_resolver::add(refusing.address(), IPPROTO_UDP);  // no such stream socket
  table_resolver::add(refusing.address());

  vopa::tcp_connect(m_sink, "relay.test", 443);
  ASSERT_TRUE(m_sink->wait());
  EXPECT_EQ(m_sink->failed_count(), 1);
  const std::string reason = m_sink->reason();
  EXPECT_NE(reason.find("'socket'"), std::string::npos) << reason;
  EXPECT_NE(reason.find("start_new"), std::string::npos) << reason;
}

TEST_F(TcpConnectTest, UnresolvedNameFails) {
  table_resolver resolver;  // empty table: every name is unknown
  vopa::tcp_connect(m_sink, "nowhere.test", 80);
  ASSERT_TRUE(m_sink->wait());
  EXPECT_EQ(m_sink->failed_count(), 1);
  // rfind with position 0 matches only at the start, so the reason must begin with this text.
  EXPECT_EQ(m_sink->reason().rfind("getaddrinfo error: " + std::to_string(EAI_NONAME), 0), 0u)
      << m_sink->reason();
}

// The table is empty, so the attempt fails; what counts is the question asked. An empty host
// reaches the resolver as a null node, recorded as "(null)", and port 0 as the service "0".
TEST_F(TcpConnectTest, EmptyHostAsksForTheLocalHost) {
  table_resolver resolver;
  vopa::tcp_connect(m_sink, "", 0);
  ASSERT_TRUE(m_sink->wait());
  std::lock_guard<std::mutex> hold(table_resolver::asked_lock);
  ASSERT_FALSE(table_resolver::asked.empty());
  EXPECT_EQ(table_resolver::asked[0].first, "(null)");
  EXPECT_EQ(table_resolver::asked[0].second, "0");
}

TEST_F(TcpConnectTest, PortOutOfRangeIsRefused) {
  table_resolver resolver;
  loopback_socket server(AF_INET, loopback_socket::listening);
  table_resolver::add(server.address());
  // -1 and 65536 lie just outside 0 to 65535. The resolver would lead to a listening server, so a
  // port that slipped through would connect instead of failing.
  for (int port : {-1, 65536, 1 << 20}) {
    vopa::refc_obj<recording_connect_sink> sink(new recording_connect_sink);
    vopa::tcp_connect(sink, "127.0.0.1", port);
    ASSERT_TRUE(sink->wait()) << port;
    EXPECT_EQ(sink->failed_count(), 1) << port;
    EXPECT_NE(sink->reason().find("out of range"), std::string::npos) << sink->reason();
  }
  // No lookup took place: the port is checked before the name is resolved.
  EXPECT_TRUE(table_resolver::asked.empty());
}

TEST_F(TcpConnectTest, ThrowingReceiverKeepsTheConnectionOpen) {
  struct throwing_sink : recording_connect_sink {
    void connected(vopa::refc_obj<vopa::i_netmt_transport> transport,
                   vopa::refc_obj<vopa::i_netmt_sink>& sink) override {
      // Records the outcome and stores the transport before the throw, so the test can still
      // disconnect it afterwards.
      recording_connect_sink::connected(std::move(transport), sink);
      throw vopa::exception("receiver failed");
    }
  };
  loopback_socket server(AF_INET, loopback_socket::listening);
  vopa::refc_obj<throwing_sink> sink(new throwing_sink);
  vopa::tcp_connect(sink, "127.0.0.1", server.port());
  ASSERT_TRUE(sink->wait());
  ASSERT_EQ(sink->connected_count(), 1);
  const int peer = server.accept_one();
  ASSERT_GE(peer, 0);
  // Still open: the peer reads nothing, not the end of the stream.
  pollfd p{peer, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  sink->disconnect();
  // After the disconnect the peer becomes readable, which is how poll reports the end of the
  // stream.
  EXPECT_EQ(poll(&p, 1, 10000), 1);
}

}  // namespace
