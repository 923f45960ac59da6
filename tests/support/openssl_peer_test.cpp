#include "support/openssl_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_files.h"

namespace qor_test {
namespace {

// The probe answers what openssl itself says of a suite list: every OpenSSL
// has a default list, none has a suite of a made-up name; a skipped case
// says what was missing.
TEST(OpensslPeer, TheProbeTellsOfferedFromMissingSuites) {
  const struct {
    const char* suites;
    bool offered;
  } cases[] = {
      {"DEFAULT", true},
      {"NO-SUCH-SUITE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suites);
    EXPECT_EQ(openssl_offers(c.suites), c.offered);
    EXPECT_EQ(openssl_offers(c.suites), c.offered) << "asked again";
  }
  EXPECT_EQ(first_offered({"NO-SUCH-SUITE", "DEFAULT"}), "DEFAULT");
  EXPECT_EQ(first_offered({"NO-SUCH-SUITE"}), "");
  EXPECT_NE(openssl_lacks("NO-SUCH-SUITE").find("\"NO-SUCH-SUITE\""), std::string::npos);
}

// Every openssl a test starts reads the project's configuration, never the
// machine's: the test environment names a file that exists and sets nothing.
TEST(OpensslPeer, TestsRunOpensslWithTheProjectsConfiguration) {
  const char* conf = std::getenv("OPENSSL_CONF");
  ASSERT_NE(conf, nullptr) << "the test environment gives no OPENSSL_CONF";
  const std::string text = read_file(conf);
  EXPECT_NE(text.find("OpenSSL's built-in defaults"), std::string::npos) << conf;
}

}  // namespace
}  // namespace qor_test
