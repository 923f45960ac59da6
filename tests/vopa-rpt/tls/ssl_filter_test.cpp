/*
 * Tests the TLS filter, which is handed bytes and gives bytes back while the caller does the
 * carrying. Records for the peer come from take_output or encrypt, and plaintext comes from
 * decrypt. The exchange helper plays the caller for both sides until neither has output left. The
 * client filter belongs to the fixture, and a test that needs a server makes its own.
 */
#include "tls/ssl_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "tls/tls_pair.h"

namespace {

using tls_test::bytes;

class ssl_filter_test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tls_test::make_credentials().server_key.empty()); }

  // Carries each side's output to the other, as a caller does after every
  // decrypt, until both are quiet; collects the plaintext each side reads.
  void exchange(vopa::SSLFilter& client, vopa::SSLFilter& server) {
    for (int round = 0; round < 100; ++round) {
      vopa::netbuf to_server = client.take_output();
      vopa::netbuf to_client = server.take_output();
      if (to_server.empty() && to_client.empty()) return;
      // One of the two buffers may be empty in a round, and decrypt is called with it all the
      // same. Records that a decrypt call gives rise to are picked up by take_output in the next
      // round.
      server_read += server.decrypt(to_server).to_string();
      client_read += client.decrypt(to_client).to_string();
    }
    FAIL() << "the two filters never went quiet";
  }

  vopa::object<vopa::SSLFilter> client = vopa::xyssl_create_filter(tls_test::client_context(), false);
  std::string server_read;
  std::string client_read;
};

TEST_F(ssl_filter_test, ClientStartsWithHelloServerWithNothing) {
  vopa::object<vopa::SSLFilter> server = vopa::xyssl_create_filter(tls_test::server_context(), true);
  EXPECT_FALSE(client->take_output().empty());
  EXPECT_TRUE(server->take_output().empty());
  EXPECT_FALSE(client->handshake_done());
}

TEST_F(ssl_filter_test, PlaintextBeforeHandshakeComesOutAfterIt) {
  vopa::object<vopa::SSLFilter> server = vopa::xyssl_create_filter(tls_test::server_context(), true);
  vopa::netbuf hello = client->take_output();
  EXPECT_TRUE(client->encrypt(bytes("early")).empty()) << "no records before the handshake";
  // The hello was already taken above, so exchange would not find it; without this call the server
  // would never see it and the handshake could not begin.
  server_read += server->decrypt(hello).to_string();
  exchange(*client, *server);
  EXPECT_TRUE(client->handshake_done());
  EXPECT_TRUE(server->handshake_done());
  EXPECT_EQ(server_read, "early");

  // With the handshake over, encrypt returns the finished records directly, and no take_output is
  // needed to carry them.
  client_read += client->decrypt(server->encrypt(bytes("answer"))).to_string();
  EXPECT_EQ(client_read, "answer");
}

TEST_F(ssl_filter_test, HalfARecordGivesNothingUntilTheRest) {
  vopa::object<vopa::SSLFilter> server = vopa::xyssl_create_filter(tls_test::server_context(), true);
  exchange(*client, *server);
  std::string record = client->encrypt(bytes("split me")).to_string();
  ASSERT_GT(record.size(), 2u);
  // For an odd size the second part is one byte longer: 41 bytes would split into 20 and 21.
  const size_t half = record.size() / 2;
  EXPECT_TRUE(server->decrypt(bytes(record.substr(0, half))).empty());
  EXPECT_EQ(server->decrypt(bytes(record.substr(half))).to_string(), "split me");
}

TEST_F(ssl_filter_test, UntrustedServerFailsEveryLaterCall) {
  vopa::object<vopa::SSLFilter> rogue = vopa::xyssl_create_filter(tls_test::server_context(true), true);
  // The exception comes out of exchange itself, because the client rejects the rogue certificate
  // while it is being fed.
  EXPECT_THROW(exchange(*client, *rogue), vopa::exception);
  // Done means that the handshake is over, even when it failed; the calls below show the failure.
  EXPECT_TRUE(client->handshake_done());
  EXPECT_THROW(client->take_output(), vopa::exception);
  EXPECT_THROW(client->encrypt(bytes("x")), vopa::exception);
  EXPECT_THROW(client->decrypt(bytes("x")), vopa::exception);
}

TEST_F(ssl_filter_test, DestroyingAnUnusedFilterDoesNotThrow) {
  EXPECT_NO_THROW(vopa::xyssl_create_filter(tls_test::server_context(), true).reset());
  // This filter has a client hello that nobody took, and dropping it must not throw either.
  EXPECT_NO_THROW(client.reset());
}

}  // namespace
