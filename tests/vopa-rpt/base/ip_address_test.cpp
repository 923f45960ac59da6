#include "base/ip_address.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace {

using vopa::ip_address;

TEST(IpAddressTest, RecognisesLiterals) {
  const struct {
    const char* text;
    bool v4, v6;
  } cases[] = {
      {"192.0.2.1", true, false},
      {"127.0.0.1", true, false},
      {"::1", false, true},
      {"2001:db8::1", false, true},
      {"::ffff:192.0.2.1", false, true},
      {"localhost", false, false},
      {"relay.example", false, false},
      {"", false, false},
      {"192.0.2.256", false, false},
      {"[::1]", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ip_address::is_ipv4(c.text), c.v4) << c.text;
    EXPECT_EQ(ip_address::is_ipv6(c.text), c.v6) << c.text;
    EXPECT_EQ(ip_address::is_ip(c.text), c.v4 || c.v6) << c.text;
  }
}

TEST(IpAddressTest, CleanupGivesCanonicalText) {
  const struct {
    const char* text;
    bool unmap;
    const char* expected;
  } cases[] = {
      {"::ffff:192.0.2.7", true, "192.0.2.7"},
      {"::ffff:192.0.2.7", false, "::ffff:192.0.2.7"},
      {"2001:0db8:0000::0001", true, "2001:db8::1"},
      {"192.0.2.7", true, "192.0.2.7"},
      {"::1", true, "::1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ip_address::cleanup(c.text, c.unmap), c.expected) << c.text;
}

TEST(IpAddressTest, NonLiteralThrowsTheResolverError) {
  for (const char* text : {"example", "localhost", ""}) {
    try {
      ip_address::cleanup(text, true);
      ADD_FAILURE() << "no exception for '" << text << "'";
    } catch (const vopa::exception& e) {
      EXPECT_EQ(e.description().rfind("getaddrinfo error: ", 0), 0u) << e.description();
    }
  }
}

TEST(IpAddressTest, RawFormsRoundTrip) {
  unsigned char raw4[4];
  ip_address::ipv4_to_raw(raw4, "192.0.2.1");
  EXPECT_EQ(raw4[0], 192);
  EXPECT_EQ(raw4[3], 1);
  EXPECT_EQ(ip_address::ipv4_from_raw(raw4), "192.0.2.1");

  unsigned char raw16[16];
  ip_address::ipv6_to_raw(raw16, "::ffff:198.51.100.9");
  unsigned char out4[4];
  ip_address::ipv4_from_ipv6_raw(out4, raw16);
  EXPECT_EQ(ip_address::ipv4_from_raw(out4), "198.51.100.9");

  ip_address::ipv6_to_raw(raw16, "2001:db8::1");
  EXPECT_EQ(ip_address::ipv6_from_raw(raw16), "2001:db8::1");
  EXPECT_FALSE(ip_address::if_ipv4_from_ipv6_raw(out4, raw16));
  EXPECT_THROW(ip_address::ipv4_from_ipv6_raw(out4, raw16), vopa::exception);
  EXPECT_THROW(ip_address::ipv4_to_raw(raw4, "2001:db8::1"), vopa::exception);
}

}  // namespace
