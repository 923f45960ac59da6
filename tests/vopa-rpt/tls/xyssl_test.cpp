/*
 * Sets up a TLS client and a TLS server that exchange bytes through in-memory ends, then checks
 * what the sessions return, log and throw. A test first configures the two contexts, then runs the
 * handshake, and after that writes on one session and reads on the other. Settings that steer the
 * handshake therefore come before it, and so does the log capture where log lines are checked.
 * Failures are compared by exception text, so a change in wording breaks tests here.
 */
#include "tls/xyssl.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "log_capture.h"
#include "memory_pair.h"
#include "tls_test_credentials.h"

namespace {

// Credentials are made once per test process.
const tls_test_credentials& credentials() {
  // Built on the first call and shared by the tests that follow, so a file one test generates
  // there must not clash with another's.
  static tls_test_credentials made;
  return made;
}

// Makes a single read call and drops its result, so an empty string means that no plaintext was
// ready; errors still come out as exceptions.
std::string read_all(vopa::xyssl& session, unsigned long max = 65535) {
  vopa::netbuf out;
  session.read(out, max);
  return out.to_string();
}

class XysslTest : public ::testing::Test {
 protected:
  // Server with certificate, key and DH parameters; client trusting `ca`.
  void configure(const std::string& ca, const std::string& host = "localhost") {
    // The same PEM text is passed as certificate and as key.
    pair.server_ctx->use_cert(credentials().server_pem(), credentials().server_pem(), "");
    pair.server_ctx->use_dh(credentials().dh());
    // The client gets no certificate here, so the server is told not to verify its peer.
    pair.server_ctx->set_verify_peer(false);
    pair.client_ctx->use_trusted_ca(ca, host);
  }

  memory_pair pair;
};

TEST_F(XysslTest, DheHandshakeLogsDhSizeAndCarriesDataBothWays) {
  log_capture log;
  configure(credentials().ca());
  ASSERT_TRUE(pair.handshake());
  // The size is in bytes: 256 * 8 gives the 2048 bits expected in the log line below.
  EXPECT_EQ(pair.client_ctx->dh_size(), 256);

  auto client_lines = log.matching("mbedTLS connection: endpoint=client");
  ASSERT_EQ(client_lines.size(), 1u);
  EXPECT_NE(client_lines[0].find("version=TLSv1.2 ciphersuite=TLS-DHE-RSA-WITH-AES-256-CBC-SHA "
                                 "dhm_ctx={len=2048bits}"),
            std::string::npos)
      << client_lines[0];
  EXPECT_FALSE(log.matching("(peer_cert) subject name").empty());
  EXPECT_FALSE(log.matching("(own_cert) subject name").empty());

  // A TLS record carries at most 16384 bytes of plaintext, so 200000 bytes need at least 13
  // records. The running alphabet makes a misplaced piece visible in the comparison.
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  vopa::netbuf data = vopa::netbuf::from_string(big);
  ASSERT_TRUE(pair.client.write(&data, 65535));
  std::string received;
  while (received.size() < big.size()) {
    std::string piece = read_all(pair.server);
    // Stops the test when a read brings nothing; otherwise the loop would spin for ever.
    ASSERT_FALSE(piece.empty());
    received += piece;
  }
  EXPECT_EQ(received, big);

  vopa::netbuf reply = vopa::netbuf::from_string("pong");
  ASSERT_TRUE(pair.server.write(&reply, 65535));
  EXPECT_EQ(read_all(pair.client), "pong");
}

TEST_F(XysslTest, RsaKeyExchangeLogsNoDhParameters) {
  log_capture log;
  configure(credentials().ca());
  // Zero ends the list. It is static because mbedTLS keeps the pointer instead of copying the
  // array.
  static const int rsa_only[] = {MBEDTLS_TLS_RSA_WITH_AES_128_CBC_SHA, 0};
  mbedtls_ssl_conf_ciphersuites(&pair.client_ctx->configuration(), rsa_only);
  ASSERT_TRUE(pair.handshake());
  EXPECT_EQ(pair.client_ctx->dh_size(), 0);
  auto lines = log.matching("endpoint=server");
  ASSERT_EQ(lines.size(), 1u);
  // The last 8 characters are the label itself, which shows that no value follows it.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 8), "dhm_ctx=") << lines[0];
}

TEST_F(XysslTest, CertificateTooLongToDescribeIsNotLogged) {
  // The names host0 to host99 make a string of 2304 characters, prefix and commas included.
  std::string names = "subjectAltName=DNS:host0.example.org";
  for (int i = 1; i < 100; ++i) names += ",DNS:host" + std::to_string(i) + ".example.org";
  credentials().run("openssl req -x509 -sha256 -days 2 -key server.key -subj /CN=localhost "
                    "-addext '" + names + "' -out long.pem");
  log_capture log;
  pair.server_ctx->use_cert(credentials().text("long.pem"), credentials().text("server.key"), "");
  pair.server_ctx->set_verify_peer(false);
  // The certificate is self-signed and the client has no CA for it, so verification has to be off
  // for the handshake to finish.
  pair.client_ctx->set_verify_peer(false);
  ASSERT_TRUE(pair.handshake());
  // Both ends still log their connection line; what is left out is the certificate text, whether
  // "(peer_cert)" or "(own_cert)".
  EXPECT_EQ(log.matching("endpoint=").size(), 2u);
  EXPECT_TRUE(log.matching("_cert)").empty());
}

TEST_F(XysslTest, OnlyRc4OfferedFails) {
  configure(credentials().ca());
  static const int rc4_only[] = {MBEDTLS_TLS_RSA_WITH_RC4_128_SHA, 0};
  mbedtls_ssl_conf_ciphersuites(&pair.client_ctx->configuration(), rc4_only);
  EXPECT_THROW(pair.handshake(), vopa::exception);
}

// One row of the verification table. `verify` applies to the client; the server's check stays off
// through configure().
struct verify_case {
  const char* name;
  bool trusted_ca;
  const char* host;
  bool verify;
  bool succeeds;
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const verify_case& c, std::ostream* out) { *out << c.name; }

// XysslTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class XysslVerifyTest : public XysslTest, public ::testing::WithParamInterface<verify_case> {};

TEST_P(XysslVerifyTest, PeerVerification) {
  const verify_case& c = GetParam();
  configure(c.trusted_ca ? credentials().ca() : credentials().other_ca(), c.host);
  // Set after configure(), so the row's value has the last word.
  pair.client_ctx->set_verify_peer(c.verify);
  if (c.succeeds) {
    EXPECT_TRUE(pair.handshake());
    return;
  }
  try {
    pair.handshake();
    FAIL() << "handshake succeeded";
  } catch (const vopa::exception& e) {
    EXPECT_NE(std::string(e.what()).find("caused by 'ssl_handshake'"), std::string::npos)
        << e.what();
  }
  // A failed handshake also leaves the client session closed.
  EXPECT_TRUE(pair.client.closed());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XysslVerifyTest,
    ::testing::Values(verify_case{"TrustedCa", true, "localhost", true, true},
                      verify_case{"TrustedCaNoHostName", true, "", true, true},
                      verify_case{"UnknownCa", false, "localhost", true, false},
                      verify_case{"UnknownCaUnverified", false, "localhost", false, true},
                      verify_case{"WrongHostName", true, "example.org", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XysslTest, FirstClientPassSendsHelloAndWaits) {
  configure(credentials().ca());
  // False means the handshake is not finished: the client's first message is out and the server
  // has not run yet.
  EXPECT_FALSE(pair.client.connect());
  EXPECT_FALSE(pair.server_end.inbox.empty());
}

TEST_F(XysslTest, HandshakeAfterCompletionFailsAndCloses) {
  configure(credentials().ca());
  ASSERT_TRUE(pair.handshake());
  try {
    pair.client.connect();
    FAIL() << "second handshake succeeded";
  } catch (const vopa::exception& e) {
    // The second number is the negated code as 32-bit two's complement: 0x10000 - 0x7100 = 0x8f00,
    // with the upper half all ones.
    EXPECT_STREQ(e.what(), ":SSL exception 0x7100/-0xffff8f00, caused by 'ssl_handshake'");
  }
  EXPECT_THROW(pair.client.connect(), vopa::exception);
  try {
    read_all(pair.client);
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), "SSL object in closed state");
  }
}

TEST_F(XysslTest, ReadWithNothingThenAfterCloseNotify) {
  configure(credentials().ca());
  ASSERT_TRUE(pair.handshake());
  // Filled beforehand to show that a read without data empties the buffer rather than leaving old
  // content in it.
  vopa::netbuf out = vopa::netbuf::from_string("stale");
  EXPECT_FALSE(pair.server.read(out, 65535));
  EXPECT_TRUE(out.empty());

  vopa::netbuf last = vopa::netbuf::from_string("bye");
  ASSERT_TRUE(pair.client.write(&last, 65535));
  ASSERT_TRUE(pair.client.shutdown());
  EXPECT_TRUE(pair.client.closed());
  // Plaintext before the alert is delivered; the alert shows next time.
  EXPECT_EQ(read_all(pair.server), "bye");
  try {
    read_all(pair.server);
    FAIL() << "read after close notify succeeded";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":SSL exception 0x7880/-0xffff8780, caused by 'ssl_read'");
  }
  EXPECT_THROW(read_all(pair.server), vopa::exception);
}

TEST_F(XysslTest, RefusedWriteKeepsDataUntilRetried) {
  configure(credentials().ca());
  ASSERT_TRUE(pair.handshake());
  pair.client_end.send_blocked = true;
  vopa::netbuf data = vopa::netbuf::from_string("held back");
  EXPECT_FALSE(pair.client.write(&data, 65535));
  // Nothing reached the server, so the text read at the end can come only from the retry.
  EXPECT_TRUE(pair.server_end.inbox.empty());
  pair.client_end.send_blocked = false;
  // A null buffer adds no new data and sends what the session kept from the refused write.
  EXPECT_TRUE(pair.client.write(nullptr, 65535));
  EXPECT_EQ(read_all(pair.server), "held back");
}

TEST_F(XysslTest, SmallReadLimitStillDeliversEverything) {
  configure(credentials().ca());
  ASSERT_TRUE(pair.handshake());
  vopa::netbuf data = vopa::netbuf::from_string("0123456789");
  ASSERT_TRUE(pair.client.write(&data, 65535));
  // One read call with a limit of 3 returns all ten bytes, so the limit does not cap the total.
  EXPECT_EQ(read_all(pair.server, 3), "0123456789");
}

TEST(XysslCredentialsTest, BadTextThrowsAndLeavesContextUsable) {
  vopa::xyssl_ctx context;
  try {
    context.use_trusted_ca("not a certificate", "");
    FAIL();
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'parse'");
  }
  // The certificate is good here and the key is not, so the key alone causes the refusal.
  EXPECT_THROW(context.use_cert(credentials().ca(), "not a key", ""), vopa::exception);
  try {
    context.use_dh("not DH parameters");
    FAIL();
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'use_dh'");
  }
  // A PEM text with one good and one broken certificate is refused whole.
  EXPECT_THROW(context.use_trusted_ca(credentials().ca() + "-----BEGIN CERTIFICATE-----\nAAAA\n"
                                                           "-----END CERTIFICATE-----\n",
                                      ""),
               vopa::exception);
  // The same context has refused four inputs by now and still accepts a good CA.
  EXPECT_NO_THROW(context.use_trusted_ca(credentials().ca(), ""));
}

}  // namespace
