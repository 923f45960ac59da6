/*
 * Checks both directions of vopa::hostport: parse() takes a text apart into host and port, and
 * make() joins the two again. Both turn an IPv4-mapped IPv6 address into plain IPv4.
 */
#include "net/hostport.h"

#include <gtest/gtest.h>

namespace {

TEST(HostportTest, Parse) {
  // Several colons without brackets are read as an address alone, so 2001:db8::1 keeps the default
  // 443. 4294967297 is 2^32 + 1 and would pass as port 1 if it were cut to 32 bits.
  const struct {
    const char* text;
    int default_port;
    const char* host;
    int port;
  } cases[] = {
      {"[2001:db8::1]:8443", 80, "2001:db8::1", 8443},
      {"[::1]", 80, "::1", 80},
      {"relayhost:443", 80, "relayhost", 443},
      {"relayhost:abc", 80, "relayhost", 80},
      {"relayhost:", 80, "relayhost", 80},
      {"relayhost", 80, "relayhost", 80},
      {"::ffff:192.0.2.1", 0, "192.0.2.1", 0},
      {"[::ffff:192.0.2.1]:22", 0, "192.0.2.1", 22},
      {"192.0.2.1:8080", 80, "192.0.2.1", 8080},
      {"2001:db8::1", 443, "2001:db8::1", 443},
      // Ports outside 1 to 65535 are refused: the default stays.
      {"relayhost:0", 80, "relayhost", 80},
      {"relayhost:65535", 80, "relayhost", 65535},
      {"relayhost:65536", 80, "relayhost", 80},
      {"relayhost:4294967297", 80, "relayhost", 80},
      {"relayhost:-1", 80, "relayhost", 80},
      {"[::1]:99999", 443, "::1", 443},
  };
  for (const auto& c : cases) {
    const vopa::hostport parsed = vopa::hostport::parse(c.text, c.default_port);
    EXPECT_EQ(parsed.host, c.host) << c.text;
    EXPECT_EQ(parsed.port, c.port) << c.text;
  }
}

TEST(HostportTest, Make) {
  // Port 0 stands for no port: the host comes back alone and without brackets. An IPv6 host is
  // also shortened, 2001:0db8::0001 to 2001:db8::1.
  const struct {
    const char* host;
    int port;
    const char* expected;
  } cases[] = {
      {"2001:db8::1", 443, "[2001:db8::1]:443"}, {"2001:db8::1", 0, "2001:db8::1"},
      {"::ffff:192.0.2.1", 80, "192.0.2.1:80"},  {"relayhost", 0, "relayhost"},
      {"relayhost", 443, "relayhost:443"},       {"2001:0db8::0001", 1, "[2001:db8::1]:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(vopa::hostport::make(c.host, c.port), c.expected) << c.host;
}

}  // namespace
