#include "conn/lb_server.h"

#include <gtest/gtest.h>

namespace vopa {
namespace {

struct extract_case {
  std::string host;
  bool found;
  int server;        // when found
  std::string rest;  // host afterwards
};

TEST(ExtractLbServer, SplitsPrefixOrLeavesHostAlone) {
  const extract_case cases[] = {
      {"-12-.alpha.beta", true, 12, "alpha.beta"},
      {"-7-.h", true, 7, "h"},
      {"-0-.h", true, 0, "h"},
      {"--5-.h", true, -5, "h"},
      {"-+4-.h", true, 4, "h"},
      {"- 3-.h", true, 3, "h"},         // a "%d" read skips leading blanks
      {"-5x-.h", true, 5, "h"},         // and stops at the first non-digit
      {"-1-.-2-.h", true, 1, "-2-.h"},  // one prefix at a time
      {"-12-.", true, 12, ""},
      {"-x-.alpha", false, 0, "-x-.alpha"},
      {"-12.alpha", false, 0, "-12.alpha"},
      {"-7-", false, 0, "-7-"},      // fewer than 4 characters
      {"-.ab", false, 0, "-.ab"},    // "-." only at the first character
      {"--.ab", false, 0, "--.ab"},  // no number before "-."
      {"- -.ab", false, 0, "- -.ab"},
      {"a-1-.h", false, 0, "a-1-.h"},
      {"relay.example.com", false, 0, "relay.example.com"},
      {"-99999999999-.h", false, 0, "-99999999999-.h"},  // beyond int
      {"-2147483647-.h", true, 2147483647, "h"},
      {"", false, 0, ""},
  };
  for (const extract_case& c : cases) {
    int server = -42;
    std::string host = c.host;
    EXPECT_EQ(extract_lb_server(server, host), c.found) << c.host;
    EXPECT_EQ(server, c.found ? c.server : -42) << c.host;
    EXPECT_EQ(host, c.rest) << c.host;
  }
}

TEST(SetLbServer, ReplacesEveryPrefix) {
  const struct {
    int server;
    std::string host, result;
  } cases[] = {
      {3, "-12-.-5-.alpha", "-3-.alpha"}, {3, "alpha", "-3-.alpha"},
      {0, "-1-.alpha", "-0-.alpha"},      {-2, "alpha", "--2-.alpha"},
      {7, "-x-.alpha", "-7-.-x-.alpha"},  // not a prefix, so it stays
  };
  for (const auto& c : cases) {
    std::string host = c.host;
    set_lb_server(c.server, host);
    EXPECT_EQ(host, c.result) << c.host;
  }
}

TEST(SetLbServer, PrefixReadsBack) {
  std::string host = "relay.example.com";
  set_lb_server(-17, host);
  int server = 0;
  ASSERT_TRUE(extract_lb_server(server, host));
  EXPECT_EQ(server, -17);
  EXPECT_EQ(host, "relay.example.com");
}

TEST(LbString, WritesPrefixOnlyForANumber) {
  EXPECT_EQ(lb_string({"relay.example.com", no_lb_server}), "relay.example.com");
  EXPECT_EQ(lb_string({"relay.example.com", 7}), "-7-.relay.example.com");
  EXPECT_EQ(lb_string({"-2-.relay.example.com", 7}), "-7-.relay.example.com");
  // Without a number the address is written as it is, prefix and all.
  EXPECT_EQ(lb_string({"-2-.relay.example.com", no_lb_server}), "-2-.relay.example.com");
}

}  // namespace
}  // namespace vopa
