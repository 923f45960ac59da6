/*
 * Runs the TLS client layer over real loopback connections, against an openssl s_server child
 * process or a peer that never answers. xyssl_netmt() wraps the connect sink, so the sink hears of
 * a connection only after the handshake and otherwise gets one failure. Once connected, plaintext
 * and errors go to recording_events, which a lock protects because they arrive on another thread.
 * A test must see wait_ready() succeed before it connects to the child.
 */
#include "net/xyssl_netmt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "net/tcp_connect.h"
#include "rpt/tls_test_certs.h"
#include "socket_test_support.h"

namespace {

using socket_test::recording_connect_sink;
using socket_test::wait_until;

// A port that was free a moment ago.
int free_port() {
  // The probe socket is closed on return, which frees the port for s_server to bind.
  socket_test::loopback_socket probe(AF_INET, socket_test::loopback_socket::bound_only);
  return probe.ok() ? probe.port() : -1;
}

// "openssl s_server" on a port in its line-reversing echo mode: each line
// comes back reversed, and the line "CLOSE" makes it send its closing alert
// and hang up. It serves one connection.
class openssl_server {
 public:
  openssl_server(const tls_test::credentials& c, int port) {
    int out[2];
    // On failure both members stay at -1, so wait_ready() reports false and the destructor has
    // nothing to clean up.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      // The copy made by dup2 does not carry the close-on-exec flag, so standard output survives
      // the exec while the pipe's own two descriptors are closed by it.
      dup2(out[1], 1);
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 2);
      const std::string accept = std::to_string(port);
      const std::string cert = c.path("server.pem");
      const std::string key = c.path("server.key");
      execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(),
             "-key", key.c_str(), "-rev", "-naccept", "1", "-cipher", "DEFAULT:@SECLEVEL=1",
             static_cast<char*>(nullptr));
      // Reached only if openssl could not be started. _exit skips the exit handlers and buffered
      // output that the child copied from the test process, and the closing pipe makes
      // wait_ready() return false.
      _exit(127);
    }
    // With the parent's copy of the write end closed, reading the pipe reports the end as soon as
    // the child is gone.
    close(out[1]);
    m_out = out[0];
  }
  ~openssl_server() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      // Collects the child, so no zombie process remains, even when it has already exited after
      // its single connection.
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
  }
  openssl_server(const openssl_server&) = delete;
  openssl_server& operator=(const openssl_server&) = delete;

  // Waits until the server reports that it accepts connections.
  bool wait_ready() {
    std::string seen;
    // The word may be split between two reads, so the search covers everything read so far. Each
    // wait for more output is limited to 10 seconds.
    while (seen.find("ACCEPT") == std::string::npos) {
      pollfd p{m_out, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return false;
      char chunk[256];
      const ssize_t n = read(m_out, chunk, sizeof(chunk));
      if (n <= 0) return false;
      seen.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
};

// Records the plaintext events of an established TLS transport.
class recording_events : public vopa::i_netmt_sink {
 public:
  void error(const vopa::exception& reason) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_errors;
    m_reason = reason.description();
  }
  void received(vopa::netbuf& data, vopa::netmt_packet_handled&) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_text += data.to_string();
  }
  void queue_empty() override {}

  std::string text() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_text;
  }
  int errors() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_errors;
  }

 private:
  std::mutex m_lock;
  std::string m_text;
  int m_errors = 0;
  std::string m_reason;
};

class xyssl_netmt_test : public socket_test::socket_layer_test {
 protected:
  void SetUp() override {
    socket_test::socket_layer_test::SetUp();
    ASSERT_FALSE(tls_test::make_credentials().server_key.empty());
    // Connected before any test starts a connection, so no early event is missed.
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
  vopa::refc_obj<recording_events> m_events{new recording_events};
};

TEST_F(xyssl_netmt_test, EchoRoundTripWithOpensslThenServerCloseGivesOneError) {
  const int port = free_port();
  openssl_server server(tls_test::make_credentials(), port);
  ASSERT_TRUE(server.wait_ready());

  vopa::tcp_connect(vopa::xyssl_netmt(m_sink, client_context(), false), "127.0.0.1", port);
  ASSERT_TRUE(m_sink->wait());
  ASSERT_EQ(m_sink->connected_count(), 1) << m_sink->reason();

  send("hello tls\n");
  // The text is reversed within the line and the newline stays at the end. A reply may arrive in
  // pieces, so the test waits for the complete text.
  ASSERT_TRUE(wait_until([&] { return m_events->text() == "slt olleh\n"; })) << m_events->text();

  send("CLOSE\n");
  ASSERT_TRUE(wait_until([&] { return m_events->errors() > 0; }));
  send("late\n");  // dropped: the connection has ended
  m_sink->disconnect();
  // The server's close is the only error. The late send and the disconnect add none, and failed()
  // stays unused because the handshake had succeeded.
  EXPECT_EQ(m_events->errors(), 1);
  EXPECT_EQ(m_sink->failed_count(), 0);
}

TEST_F(xyssl_netmt_test, PeerThatNeverAnswersIsGivenUpAtTheDeadline) {
  socket_test::loopback_socket silent(AF_INET, socket_test::loopback_socket::listening);
  ASSERT_TRUE(silent.ok());
  // The peer accepts the TCP connection but never writes, so the handshake cannot advance and only
  // the deadline, given as the last argument, can end it.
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
  // The loop reads past the client hello until read returns 0. If the stream never ends, poll
  // times out with n still at -1 or at a positive count, and the check below fails.
  ssize_t n = -1;
  for (pollfd p{accepted, POLLIN, 0}; poll(&p, 1, 10000) == 1;)
    if ((n = read(accepted, buffer, sizeof(buffer))) <= 0) break;
  EXPECT_EQ(n, 0);
}

TEST_F(xyssl_netmt_test, UntrustedServerFailsTheConnectOnce) {
  const int port = free_port();
  // Served with the certificate the client's CA signed, but the client here
  // trusts only the rogue certificate.
  openssl_server server(tls_test::make_credentials(), port);
  ASSERT_TRUE(server.wait_ready());
  vopa::object<vopa::xyssl_ctx> context(new vopa::xyssl_ctx);
  context->use_trusted_ca(tls_test::make_credentials().rogue_cert, "");
  vopa::tcp_connect(vopa::xyssl_netmt(m_sink, context, false), "127.0.0.1", port);
  ASSERT_TRUE(m_sink->wait());
  EXPECT_EQ(m_sink->connected_count(), 0);
  EXPECT_EQ(m_sink->failed_count(), 1);
  // The reason must name the handshake, which rules out a plain connection failure as the cause.
  EXPECT_NE(m_sink->reason().find("ssl_handshake"), std::string::npos) << m_sink->reason();
}

}  // namespace
