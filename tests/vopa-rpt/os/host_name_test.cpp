/*
 * Checks the split of a full host name into host and domain, then the name read from the system
 * against the one Python reports.
 */
#include "os/host_name.h"

#include <gtest/gtest.h>

#include <string>

#include "os_test_support.h"

namespace {

TEST(SplitHostname, CutsAtTheFirstDot) {
  const struct {
    std::string name, host, domain;
  } cases[] = {
      {"alpha.beta.gamma", "alpha", "beta.gamma"},
      {"alpha", "alpha", ""},
      {"alpha.", "alpha", ""},
      {".beta", "", "beta"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // Both outputs start filled, so a part that is empty must be written as empty.
    std::string host = "old";
    std::string domain = "old";
    riro::split_hostname(c.name, host, domain);
    EXPECT_EQ(host, c.host) << c.name;
    EXPECT_EQ(domain, c.domain) << c.name;
  }
}

TEST(GetHostname, MatchesPythonsHostName) {
  std::string want_host;
  std::string want_domain;
  // Python's name goes through the same split, so this case tests where the name comes from, not
  // the cutting.
  riro::split_hostname(
      os_test::first_line(os_test::python("import socket; print(socket.gethostname())")), want_host,
      want_domain);

  std::string host;
  std::string domain;
  riro::get_hostname(host, domain);
  EXPECT_EQ(host, want_host);
  EXPECT_EQ(domain, want_domain);
}

}  // namespace
