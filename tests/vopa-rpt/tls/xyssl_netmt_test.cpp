#include "tls/xyssl_netmt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "net/tcp_connect.h"
#include "tls/tls_test_certs.h"
#include "net/socket_test_support.h"
#include "support/openssl_s_server.h"

namespace {

using socket_test::recording_connect_sink;
using socket_test::wait_until;

// "openssl s_server" in its line-reversing echo mode: each line comes back
// reversed, and the line "CLOSE" makes it send its closing alert and hang
// up. It serves one connection.
qor_test::openssl_s_server echo_server(const tls_test::credentials& c) {
  return qor_test::openssl_s_server({"-cert", c.path("server.pem"), "-key", c.path("server.key"),
                                     "-rev", "-naccept", "1", "-cipher", "DEFAULT:@SECLEVEL=1"},
                                    qor_test::piped_child::errors::dropped);
}

class xyssl_netmt_test : public socket_test::socket_layer_test {
 protected:
  void SetUp() override {
    socket_test::socket_layer_test::SetUp();
    ASSERT_FALSE(tls_test::make_credentials().server_key.empty());
    m_sink->set_events(m_events);
  }

  // A client context that trusts the test CA.
  static vopa::object<vopa::xyssl_ctx> client_context() {
    vopa::object<vopa::xyssl_ctx> context(new vopa::xyssl_ctx);
    context->use_trusted_ca(tls_test::make_credentials().ca_cert, "");
    return context;
  }

  void send(const std::string& text) {
    vopa::netbuf data = vopa::netbuf::from_string(text);
    m_sink->transport()->send(data);
  }

  vopa::refc_obj<recording_connect_sink> m_sink{new recording_connect_sink};
  vopa::refc_obj<socket_test::recording_sink> m_events{new socket_test::recording_sink};
};

TEST_F(xyssl_netmt_test, EchoRoundTripWithOpensslThenServerCloseGivesOneError) {
  qor_test::openssl_s_server server = echo_server(tls_test::make_credentials());
  ASSERT_TRUE(server.ready());
  const int port = server.port();

  vopa::tcp_connect(vopa::xyssl_netmt(m_sink, client_context(), false), "127.0.0.1", port);
  ASSERT_TRUE(m_sink->wait());
  ASSERT_EQ(m_sink->connected_count(), 1) << m_sink->reason();

  send("hello tls\n");
  ASSERT_TRUE(wait_until([&] { return m_events->bytes() == "slt olleh\n"; })) << m_events->bytes();

  send("CLOSE\n");
  ASSERT_TRUE(wait_until([&] { return m_events->ends() > 0; }));
  send("late\n");  // dropped: the connection has ended
  m_sink->disconnect();
  EXPECT_EQ(m_events->ends(), 1);
  EXPECT_EQ(m_sink->failed_count(), 0);
}

TEST_F(xyssl_netmt_test, PeerThatNeverAnswersIsGivenUpAtTheDeadline) {
  socket_test::loopback_socket silent(AF_INET, socket_test::loopback_socket::listening);
  ASSERT_TRUE(silent.ok());
  vopa::tcp_connect(vopa::xyssl_netmt(m_sink, client_context(), false, 200), "127.0.0.1",
                    silent.port());
  const int accepted = silent.accept_one();
  ASSERT_GE(accepted, 0);
  ASSERT_TRUE(m_sink->wait());
  EXPECT_EQ(m_sink->failed_count(), 1);
  EXPECT_EQ(m_sink->connected_count(), 0);
  EXPECT_NE(m_sink->reason().find("TLS handshake timeout"), std::string::npos) << m_sink->reason();
  // Our side of the connection is closed: the peer reads the end of stream
  // after the client hello.
  char buffer[4096];
  ssize_t n = -1;
  for (pollfd p{accepted, POLLIN, 0}; poll(&p, 1, 10000) == 1;)
    if ((n = read(accepted, buffer, sizeof(buffer))) <= 0) break;
  EXPECT_EQ(n, 0);
}

TEST_F(xyssl_netmt_test, UntrustedServerFailsTheConnectOnce) {
  // Served with the certificate the client's CA signed, but the client here
  // trusts only the rogue certificate.
  qor_test::openssl_s_server server = echo_server(tls_test::make_credentials());
  ASSERT_TRUE(server.ready());
  const int port = server.port();
  vopa::object<vopa::xyssl_ctx> context(new vopa::xyssl_ctx);
  context->use_trusted_ca(tls_test::make_credentials().rogue_cert, "");
  vopa::tcp_connect(vopa::xyssl_netmt(m_sink, context, false), "127.0.0.1", port);
  ASSERT_TRUE(m_sink->wait());
  EXPECT_EQ(m_sink->connected_count(), 0);
  EXPECT_EQ(m_sink->failed_count(), 1);
  EXPECT_NE(m_sink->reason().find("ssl_handshake"), std::string::npos) << m_sink->reason();
}

}  // namespace
