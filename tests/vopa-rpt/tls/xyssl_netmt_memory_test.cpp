/*
 * Joins the socket-layer TLS client to the relay-stack TLS server without sockets or threads of
 * its own. The client writes to a fake lower transport and does its work as jobs on a manual
 * executor, while the server writes to an in-memory wire. A test calls connect and start_server,
 * then pump runs the jobs and carries bytes until both directions are empty. Results show up in
 * the recording connect sink, the event sink and the server's sink.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/manual_executor.h"
#include "tls/xyssl_netmt.h"
#include "tls/rpt_xyssl.h"
#include "tls/tls_pair.h"
#include "net/socket_test_support.h"

// The socket-layer TLS client against the relay-stack TLS server, both in
// memory: the client's lower transport is a fake driven by a manual
// executor, so every pass of the client runs when the test says so.
namespace {

using socket_test::recording_connect_sink;
using tls_test::bytes;

class fake_lower : public vopa::i_netmt_transport {
 public:
  explicit fake_lower(vopa_test::manual_executor& ex) : m_executor(ex) {}
  // Takes the bytes over and leaves data empty. The token is released before returning, as the
  // fake has no further work to do on the packet.
  void send(vopa::netbuf& data, vopa::netmt_packet_handled& token) override {
    sent.append(data);
    data.clear();
    token.reset();
  }
  // Only counts, so a test can still look at what was sent before or after the disconnect.
  void disconnect() override { ++disconnects; }
  vopa::executor executor() override { return m_executor.as_executor(); }
  void ioctl(const std::string&, std::string&) override {}

  vopa::netbuf sent;
  int disconnects = 0;

 private:
  vopa_test::manual_executor& m_executor;
};

class events : public vopa::i_netmt_sink {
 public:
  void error(const vopa::exception&) override { ++errors; }
  void received(vopa::netbuf& data, vopa::netmt_packet_handled&) override { text += data.to_string(); }
  void queue_empty() override {}
  std::string text;
  int errors = 0;
};

class xyssl_netmt_memory_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tls_test::make_credentials().server_key.empty());
    // Set before any test connects, so that plaintext arriving together with the end of the
    // handshake already has a place to go.
    m_connect->set_events(m_events);
  }

  // Hands the fake connection to the TLS wrapper, as a connecting operation
  // does, and keeps the sink that the wrapper gives the connection.
  void connect(vopa::object<vopa::xyssl_ctx> context) {
    vopa::refc_obj<vopa::i_netmt_connect_sink> tls = vopa::xyssl_netmt(m_connect, context, false);
    tls->connected(m_lower, m_lower_sink);
    ASSERT_TRUE(m_lower_sink);
  }

  // Runs the client's jobs and carries bytes both ways until all is quiet.
  void pump() {
    for (int round = 0; round < 100; ++round) {
      // Jobs run before the wires are checked, because bytes delivered in the previous round may
      // only have queued work. Checking first could mistake that for quiet.
      m_executor.execute_tasks();
      vopa::netbuf to_server;
      to_server.swap(m_lower->sent);
      vopa::netbuf to_client = m_server_wire->take();
      if (to_server.empty() && to_client.empty()) return;
      if (!to_server.empty()) m_server->received(to_server);
      if (!to_client.empty()) {
        vopa::netmt_packet_handled token;
        m_lower_sink->received(to_client, token);
      }
    }
    FAIL() << "never went quiet";
  }

  void start_server(bool rogue = false) {
    m_server = vopa::object<vopa::rptXYSSL>(new vopa::rptXYSSL(
        vopa::object<rptTransportSink>(m_server_sink), tls_test::server_context(rogue), true));
    m_server->start(vopa::object<rptTransport>(m_server_wire));
  }

  // Declared before m_lower, which keeps a reference to it: the executor is built earlier and
  // destroyed later than this fixture's hold on the fake.
  vopa_test::manual_executor m_executor;
  vopa::refc_obj<fake_lower> m_lower{new fake_lower(m_executor)};
  vopa::refc_obj<vopa::i_netmt_sink> m_lower_sink;
  vopa::refc_obj<recording_connect_sink> m_connect{new recording_connect_sink};
  vopa::refc_obj<events> m_events{new events};
  vopa::object<tls_test::recording_sink> m_server_sink{new tls_test::recording_sink};
  vopa::object<tls_test::wire> m_server_wire{new tls_test::wire};
  vopa::object<vopa::rptXYSSL> m_server;
};

TEST_F(xyssl_netmt_memory_test, HelloFirstThenDataThatCameWithTheHandshakeEnd) {
  connect(tls_test::client_context());
  m_executor.execute_tasks();
  EXPECT_FALSE(m_lower->sent.empty()) << "the first pass sends the client hello";
  EXPECT_EQ(m_connect->connected_count(), 0);

  // The server's first queue_empty comes as its handshake ends, so "welcome" follows right behind
  // the last handshake bytes. Sending reports queue_empty again; the count is then 2, and the
  // check stops a second send.
  m_server_sink->on_queue_empty = [&] {
    if (m_server_sink->queue_empty_count == 1) m_server->send(bytes("welcome"));
  };
  start_server();
  pump();
  ASSERT_EQ(m_connect->connected_count(), 1);
  // The text must survive although it may reach the client before the connect sink has heard of
  // the connection.
  EXPECT_EQ(m_events->text, "welcome");

  vopa::netbuf data = bytes("ping");
  m_connect->transport()->send(data);
  EXPECT_TRUE(data.empty()) << "send takes the caller's bytes";
  pump();
  EXPECT_EQ(m_server_sink->text, "ping");

  m_connect->transport()->disconnect();
  // The lower transport is closed within the call, before the executor runs again.
  EXPECT_EQ(m_lower->disconnects, 1);
  m_executor.execute_tasks();
  EXPECT_TRUE(m_lower->sent.empty()) << "no closing alert";
}

TEST_F(xyssl_netmt_memory_test, FailedHandshakeReportsOnceAndClosesLower) {
  connect(tls_test::client_context());
  start_server(true);
  pump();
  EXPECT_EQ(m_connect->failed_count(), 1);
  EXPECT_EQ(m_connect->connected_count(), 0);
  EXPECT_EQ(m_lower->disconnects, 1);
  // A real connection may report its own end after it was closed; that must not become a second
  // failure.
  m_lower_sink->error(vopa::exception("closed"));  // lower's own report afterwards
  EXPECT_EQ(m_connect->failed_count(), 1);
}

TEST_F(xyssl_netmt_memory_test, AfterErrorBytesAndSendsAreDropped) {
  connect(tls_test::client_context());
  start_server();
  pump();
  ASSERT_EQ(m_connect->connected_count(), 1);
  m_lower_sink->error(vopa::exception("peer gone"));
  EXPECT_EQ(m_events->errors, 1);
  // The server knows nothing of the error and still produces a record, which pump hands to the
  // client's sink, where it must be dropped.
  m_server->send(bytes("too late"));
  pump();
  EXPECT_EQ(m_events->text, "");
  vopa::netbuf data = bytes("dropped");
  m_connect->transport()->send(data);
  m_executor.execute_tasks();
  EXPECT_TRUE(m_lower->sent.empty());
  // Neither the late bytes nor the dropped send may add a second error.
  EXPECT_EQ(m_events->errors, 1);
}

}  // namespace
