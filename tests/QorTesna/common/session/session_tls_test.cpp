// The session channel's TLS contexts by side, with the generated material:
// against each other in memory and against the openssl command on loopback.
#include "session/session_tls.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mbedtls/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/exception.h"
#include "session_tls_material.h"
#include "support/child_process.h"
#include "support/openssl_s_server.h"
#include "support/test_files.h"
#include "tls/memory_pair.h"
#include "tls/xyssl.h"
#include "tls/xyssl_ctx.h"

namespace {

using qor_tesna::session_tls_paths;
using qor_tesna::setup_session_tls;
using qor_tls_test::build_material;
using qor_tls_test::other_material;

// Handshake of a desk context against a client context, both in memory;
// false when either side refused.
bool connects(const session_tls_paths& desk, const session_tls_paths& client, std::string* data = nullptr) {
  memory_pair pair;
  // Both contexts are set up outside the try block, so material that cannot be loaded leaves this
  // function as an exception and is not mistaken for a refused handshake.
  setup_session_tls(*pair.server_ctx, desk, true);
  setup_session_tls(*pair.client_ctx, client, false);
  // A refusal can show as a false return or as an exception, depending on which side notices it
  // and how; both count as not connected.
  try {
    if (!pair.handshake()) return false;
  } catch (const vopa::exception&) {
    return false;
  }
  if (data) {
    vopa::netbuf out = vopa::netbuf::from_string("over the session channel");
    EXPECT_TRUE(pair.client.write(&out, 65535));
    vopa::netbuf in;
    // One read may consume records without yielding application data, so up to ten are tried until
    // something arrives. If nothing does, data ends up empty and the caller's comparison fails
    // instead of the loop running on.
    for (int pass = 0; pass < 10 && in.size() == 0; ++pass) pair.server.read(in, 65535);
    *data = in.to_string();
  }
  return true;
}

TEST(SessionTlsTest, BuildMaterialFilesAreInConfStatic) {
  for (const std::string& path : {build_material().ca, build_material().desk, build_material().dh}) {
    EXPECT_NE(path.find("/conf_static/session_"), std::string::npos) << path;
    EXPECT_FALSE(qor_test::read_file(path).empty()) << path;
  }
  // The desk's key is for the owner only.
  struct stat status {};
  ASSERT_EQ(::stat(build_material().desk.c_str(), &status), 0);
  // The mask covers the group and other bits: mode 0600 gives 0, while 0640 would give 040 and
  // fail.
  EXPECT_EQ(status.st_mode & 0077, 0u);
}

TEST(SessionTlsTest, DeskAndClientOfOneSetConnectAndCarryData) {
  std::string data;
  ASSERT_TRUE(connects(build_material(), build_material(), &data));
  EXPECT_EQ(data, "over the session channel");
}

TEST(SessionTlsTest, ClientRefusesADeskOfAnotherCa) {
  struct row {
    const char* name;
    // build_material() returns by value. Brace initialization of this aggregate extends the life
    // of that temporary to the life of rows; giving row a constructor would end that and leave the
    // references dangling.
    const session_tls_paths& desk;
    const session_tls_paths& client;
    bool connect;
  } rows[] = {
      {"second set on both sides", other_material(), other_material(), true},
      {"desk of the second set, client of the build", other_material(), build_material(), false},
      {"desk of the build, client trusting the second CA", build_material(), other_material(), false},
  };
  for (const row& r : rows) EXPECT_EQ(connects(r.desk, r.client), r.connect) << r.name;
}

TEST(SessionTlsTest, ASideReadsOnlyTheFilesItUses) {
  // A client has no use for the desk's key, a desk none for the CA.
  session_tls_paths client = build_material();
  client.desk = "/nonexistent/desk.pem";
  session_tls_paths desk = build_material();
  desk.ca = "/nonexistent/ca.pem";
  // Setup throws for a missing file that it does read, and connects() lets that exception out, so
  // a true result shows that neither side opened its nonexistent path.
  EXPECT_TRUE(connects(desk, client));
}

TEST(SessionTlsTest, MissingOrUnusableFileNamesItsPathAndNothingOfItsContent) {
  qor_test::temp_folder folder;
  const std::string missing = folder.file("missing.pem");
  const std::string empty = folder.file("empty.pem");
  const std::string garbage = folder.file("garbage.pem");
  const std::string ca_as_desk = build_material().ca;  // a certificate without a key
  qor_test::write_file(empty, "");
  // The PEM markers are in place but the body is no certificate, so the file can be read and fails
  // only when it is parsed. The start of the body is the text that must not turn up in the
  // message.
  qor_test::write_file(garbage, "-----BEGIN CERTIFICATE-----\nc2VjcmV0IHN0dWZm\n-----END CERTIFICATE-----\n");
  struct row {
    bool desk;
    // Selects the one path a row replaces. The other paths stay those of the build, so the failure
    // can only come from the replaced file.
    std::string session_tls_paths::*file;
    std::string path;
    const char* expected;
  } rows[] = {
      {true, &session_tls_paths::desk, missing, "session TLS file not readable: "},
      {true, &session_tls_paths::desk, folder.path(), "session TLS file not readable: "},
      {true, &session_tls_paths::desk, empty, "session TLS file not readable: "},
      {true, &session_tls_paths::desk, garbage, "session TLS certificate and key not usable: "},
      {true, &session_tls_paths::desk, ca_as_desk, "session TLS certificate and key not usable: "},
      {true, &session_tls_paths::dh, missing, "session TLS file not readable: "},
      {true, &session_tls_paths::dh, garbage, "session TLS DH parameters not usable: "},
      {false, &session_tls_paths::ca, missing, "session TLS file not readable: "},
      {false, &session_tls_paths::ca, garbage, "session TLS CA certificate not usable: "},
      {false, &session_tls_paths::dh, missing, "session TLS file not readable: "},
  };
  for (const row& r : rows) {
    session_tls_paths paths = build_material();
    paths.*r.file = r.path;
    vopa::xyssl_ctx context;
    // Stays empty when setup throws nothing, so a file that is wrongly accepted fails the
    // comparison below as well.
    std::string text;
    try {
      setup_session_tls(context, paths, r.desk);
    } catch (const vopa::exception& e) {
      text = e.description();
    }
    // The whole text is compared: the fixed prefix, then the path, and nothing after it. For the
    // row that passes the folder itself, the message ends in the folder's path.
    EXPECT_EQ(text, r.expected + r.path);
    EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos) << text;
  }
}

// Only the desk entry is configured, so this also shows that each path falls back to its default
// on its own: one override leaves the CA and DH paths alone.
TEST(SessionTlsTest, ConfiguredPathsReplaceTheDefaults) {
  auto config = qor_tesna::configuration_simple("session_tls_test_c");
  config->set(qor_tesna::session_tls_desk_key, "/etc/x/desk.pem");
  session_tls_paths paths = qor_tesna::session_tls_files(config);
  EXPECT_EQ(paths.desk, "/etc/x/desk.pem");
  EXPECT_EQ(paths.ca, build_material().ca);
  EXPECT_EQ(paths.dh, build_material().dh);
}

// ---- against the openssl command ------------------------------------------

// A loopback TCP socket as the engine's transport, blocking.
class loopback_socket {
 public:
  // Takes ownership of the descriptor. A failed socket or accept call may hand in -1, which the
  // destructor skips.
  explicit loopback_socket(int fd) : m_fd(fd) {}
  ~loopback_socket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // A copy would close the same descriptor twice, and attach() hands out the address of this
  // object, so it has to stay where it is.
  loopback_socket(const loopback_socket&) = delete;
  loopback_socket& operator=(const loopback_socket&) = delete;

  static sockaddr_in address(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }
  int fd() const { return m_fd; }
  // The context keeps a bare pointer to this object, so the socket must outlive all use of the
  // context; the tests declare it first for that reason. The null argument is the receive callback
  // with a timeout, which is why receive() limits its own wait.
  void attach(vopa::xyssl_ctx& context) {
    mbedtls_ssl_set_bio(&context.connection(), this, &send, &receive, nullptr);
  }

 private:
  static int send(void* self, const unsigned char* data, size_t length) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
    // end the test process. A short count is fine to return, as the TLS library sends the rest in
    // a further call.
    ssize_t n = ::send(static_cast<loopback_socket*>(self)->m_fd, data, length, MSG_NOSIGNAL);
    return n > 0 ? static_cast<int>(n) : MBEDTLS_ERR_NET_SEND_FAILED;
  }
  static int receive(void* self, unsigned char* out, size_t length) {
    loopback_socket* s = static_cast<loopback_socket*>(self);
    // A peer that never answers fails the test instead of hanging it.
    pollfd ready{s->m_fd, POLLIN, 0};
    // poll returns 0 after 20 seconds of silence and -1 on an error; both become a receive
    // failure. An orderly close by the peer, where recv returns 0, is reported the same way below.
    if (::poll(&ready, 1, 20000) != 1) return MBEDTLS_ERR_NET_RECV_FAILED;
    ssize_t n = ::recv(s->m_fd, out, length, 0);
    return n > 0 ? static_cast<int>(n) : MBEDTLS_ERR_NET_RECV_FAILED;
  }

  int m_fd;
};

// Blocking transport: each pass finishes or throws.
template <class Step>
bool run_handshake(Step step) {
  // The limit keeps a step that goes on returning false from looping forever; after ten passes the
  // handshake counts as failed. Exceptions pass through to the caller.
  for (int pass = 0; pass < 10; ++pass) {
    if (step()) return true;
  }
  return false;
}

TEST(SessionTlsOpensslTest, OpensslClientWithoutCertificateVerifiesTheDesk) {
  loopback_socket listener(::socket(AF_INET, SOCK_STREAM, 0));
  // Port 0 lets the kernel pick a free port, so parallel test runs do not collide. getsockname
  // reads the chosen port back, which has to happen before the client's command line is built.
  sockaddr_in address = loopback_socket::address(0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.fd(), 1), 0);
  ASSERT_EQ(::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  // No -cert: s_client offers no certificate of its own.
  qor_test::piped_child client({"/usr/bin/openssl", "s_client", "-connect",
                                "127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "-CAfile",
                                build_material().ca, "-verify_return_error", "-tls1_2"},
                               qor_test::piped_child::errors::merged, "from openssl\n");
  // accept on a blocking socket would wait forever if openssl failed to start or connect, so the
  // wait is limited to 20 seconds first.
  pollfd incoming{listener.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&incoming, 1, 20000), 1);
  loopback_socket connection(::accept(listener.fd(), nullptr, nullptr));
  ASSERT_GE(connection.fd(), 0);

  vopa::object<vopa::xyssl_ctx> context(new vopa::xyssl_ctx);
  setup_session_tls(*context, build_material(), true);
  connection.attach(*context);
  vopa::xyssl desk(context);
  ASSERT_TRUE(run_handshake([&] { return desk.accept(); }));
  vopa::netbuf received;
  // The line may arrive in several pieces, so they are gathered until the newline shows up, the
  // desk reports no more, or ten passes are used.
  for (int pass = 0; pass < 10 && received.to_string().find('\n') == std::string::npos; ++pass) {
    vopa::netbuf piece;
    if (!desk.read(piece, 65535)) break;
    received.append(piece);
  }
  EXPECT_EQ(received.to_string(), "from openssl\n");
  std::string output = client.finish(std::chrono::seconds(20));
  EXPECT_NE(output.find("Verify return code: 0 (ok)"), std::string::npos) << output;
}

// `openssl s_server` serving the desk certificate of the given material.
qor_test::openssl_s_server openssl_desk(const session_tls_paths& material) {
  // The desk file holds the certificate and its key together, so the same path serves both
  // options.
  return qor_test::openssl_s_server({"-cert", material.desk, "-key", material.desk, "-dhparam",
                                     material.dh, "-tls1_2", "-www"});
}

TEST(SessionTlsOpensslTest, ClientRefusesAnOpensslServerWithAForeignCertificate) {
  struct row {
    const char* name;
    const session_tls_paths& server;
    bool connect;
  } rows[] = {
      {"desk certificate of the build", build_material(), true},
      {"certificate of another CA", other_material(), false},
  };
  for (const row& r : rows) {
    qor_test::openssl_s_server server = openssl_desk(r.server);
    ASSERT_TRUE(server.ready()) << r.name;
    loopback_socket connection(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = loopback_socket::address(server.port());
    ASSERT_EQ(::connect(connection.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << r.name;
    vopa::object<vopa::xyssl_ctx> context(new vopa::xyssl_ctx);
    // The client trusts the build's CA in both rows, so the server's certificate is the only thing
    // that varies.
    setup_session_tls(*context, build_material(), false);
    connection.attach(*context);
    vopa::xyssl client(context);
    bool connected = false;
    // A refused certificate may surface as an exception from connect(). It is caught here so that
    // the row's expectation decides whether that is right.
    try {
      connected = run_handshake([&] { return client.connect(); });
    } catch (const vopa::exception&) {
      connected = false;
    }
    EXPECT_EQ(connected, r.connect) << r.name;
  }
}

}  // namespace
