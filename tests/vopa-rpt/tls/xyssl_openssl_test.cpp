// The engine as a client of a real `openssl s_server` on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mbedtls/net_sockets.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "log_capture.h"
#include "support/openssl_peer.h"
#include "support/openssl_s_server.h"
#include "tls/xyssl.h"
#include "tls_test_credentials.h"

namespace {

// The suites of the engine's list in its order of preference, as openssl
// names them.
constexpr const char* dhe_suite = "DHE-RSA-AES256-SHA";
// An alternative for tests that accept either key exchange. The DHE test cannot fall back to it,
// because it looks for the DH size in the log.
constexpr const char* rsa_suite = "AES256-SHA";

// An `openssl s_server -www` with one suite.
std::unique_ptr<qor_test::openssl_s_server> start_server(const tls_test_credentials& credentials,
                                                         const std::string& suite) {
  // The -cipher option does not govern TLS 1.3 suites, so -tls1_2 is needed for the chosen suite
  // to be the one in use. With -www the server answers a GET with a status page, which the request
  // test reads.
  return std::make_unique<qor_test::openssl_s_server>(std::vector<std::string>{
      "-cert", credentials.path("server.pem"), "-key", credentials.path("server.key"), "-dhparam",
      credentials.path("dh.pem"), "-cipher", suite, "-tls1_2", "-www"});
}

// A blocking loopback TCP connection as the engine's transport.
class tcp_client {
 public:
  // A failed connect is kept in m_connected instead of thrown, so that the fixture can assert on
  // it.
  explicit tcp_client(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~tcp_client() { ::close(m_fd); }
  tcp_client(const tcp_client&) = delete;
  tcp_client& operator=(const tcp_client&) = delete;

  bool connected() const { return m_connected; }
  void attach(vopa::xyssl_ctx& context) {
    // The context keeps this object's address, so the client must stay in place and outlive all
    // traffic on the connection.
    mbedtls_ssl_set_bio(&context.connection(), this, &send, &receive, nullptr);
  }

 private:
  static int send(void* self, const unsigned char* data, size_t length) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE, which
    // would end the test process. A short send is fine: the count is returned and the engine
    // offers the rest again.
    ssize_t n = ::send(static_cast<tcp_client*>(self)->m_fd, data, length, MSG_NOSIGNAL);
    return n > 0 ? static_cast<int>(n) : MBEDTLS_ERR_NET_SEND_FAILED;
  }
  static int receive(void* self, unsigned char* out, size_t length) {
    ssize_t n = ::recv(static_cast<tcp_client*>(self)->m_fd, out, length, 0);
    // The end of the stream, where recv returns 0, is reported as a failure too, so a handshake
    // with a vanished server throws instead of waiting on.
    return n > 0 ? static_cast<int>(n) : MBEDTLS_ERR_NET_RECV_FAILED;
  }

  int m_fd;
  bool m_connected = false;
};

// Each case names the suites it can run with; it is skipped when the
// system openssl offers none of them.
class XysslOpensslTest : public ::testing::Test {
 protected:
  // The skip and the asserts leave only this helper, not the test that called it. Each test
  // therefore checks IsSkipped and HasFatalFailure before it goes on; otherwise it would run the
  // handshake without a transport.
  void serve(std::initializer_list<const char*> suites) {
    const std::string suite = qor_test::first_offered(suites);
    if (suite.empty()) GTEST_SKIP() << qor_test::openssl_lacks(*suites.begin());
    server = start_server(credentials, suite);
    ASSERT_TRUE(server->ready());
    client = std::make_unique<tcp_client>(server->port());
    ASSERT_TRUE(client->connected());
    client->attach(*context);
  }
  // Blocking transport: every pass either finishes or throws.
  bool handshake() {
    for (int pass = 0; pass < 10; ++pass) {
      if (session.connect()) return true;
    }
    return false;
  }

  // Members are destroyed from the last to the first: session and context go before the client
  // whose address the context holds, and the folder with the certificate files goes after the
  // server that was started from them.
  tls_test_credentials credentials;
  std::unique_ptr<qor_test::openssl_s_server> server;
  std::unique_ptr<tcp_client> client;
  vopa::object<vopa::xyssl_ctx> context{new vopa::xyssl_ctx};
  vopa::xyssl session{context};
};

TEST_F(XysslOpensslTest, DheHandshakeShowsDhSizeAndServesARequest) {
  serve({dhe_suite});
  if (IsSkipped() || HasFatalFailure()) return;
  // Created just before the handshake, so the single client line expected below can only come from
  // this connection.
  log_capture log;
  context->use_trusted_ca(credentials.ca(), "localhost");
  ASSERT_TRUE(handshake());
  auto lines = log.matching("endpoint=client");
  ASSERT_EQ(lines.size(), 1u);
  // The 2048 bits are the size of the ffdhe2048 parameters that the server was given with
  // -dhparam.
  EXPECT_NE(lines[0].find("ciphersuite=TLS-DHE-RSA-WITH-AES-256-CBC-SHA dhm_ctx={len=2048bits}"),
            std::string::npos)
      << lines[0];

  vopa::netbuf request = vopa::netbuf::from_string("GET / HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(session.write(&request, 65535));
  vopa::netbuf reply;
  ASSERT_TRUE(session.read(reply, 65535));
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the reply begins with this text.
  EXPECT_EQ(reply.to_string().rfind("HTTP/1.0 200", 0), 0u) << reply.to_string();
}

TEST_F(XysslOpensslTest, UnknownCaFailsWhenVerifying) {
  serve({dhe_suite, rsa_suite});
  if (IsSkipped() || HasFatalFailure()) return;
  // The server's certificate was signed by the first CA, so trusting only the second one leaves it
  // without a valid chain.
  context->use_trusted_ca(credentials.other_ca(), "localhost");
  EXPECT_THROW(handshake(), vopa::exception);
}

TEST_F(XysslOpensslTest, UnknownCaPassesWithoutVerification) {
  serve({dhe_suite, rsa_suite});
  if (IsSkipped() || HasFatalFailure()) return;
  context->use_trusted_ca(credentials.other_ca(), "localhost");
  // The only difference from the test above: the same wrong CA is accepted once verification is
  // off.
  context->set_verify_peer(false);
  EXPECT_TRUE(handshake());
}

}  // namespace
