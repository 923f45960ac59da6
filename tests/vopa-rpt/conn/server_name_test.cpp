#include "conn/server_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// IP literals are names a relay may hand out only when the client reached it
// by an IP literal itself, or in DNS load-balancer mode, where the address
// only picks a name in the pattern's domain.
TEST(ServerNameAllowed, IpLiteralsOnlyForAnIpDestination) {
  const struct {
    std::string pattern, server;
    bool allowed;
  } cases[] = {
      {"10.1.2.3", "10.1.2.4", true},
      {"10.1.2.3", "-2-.10.1.2.4", true},
      {"10.1.2.3", "2001:db8::2", true},
      {"10.1.2.3:7615,443", "10.1.2.4", true},
      {"2001:db8::1", "2001:db8::2", true},
      {"2001:db8::1", "10.1.2.4", true},
      {"[2001:db8::1]:443", "2001:db8::2", true},
      {"10.1.2.3", "s1.example.com", false},
      {"10.1.2.3", "10.1.2.4:80", false},
      {"10.1.2.3", "[2001:db8::2]", false},
      {"2001:db8::1", "relay.example.com", false},
      // A name destination: names in its domain, no IP literal.
      {"relay.example.com", "s1.example.com", true},
      {"relay.example.com", "10.1.2.4", false},
      {"relay.example.com:443", "10.1.2.4", false},
      {"relay.example.com", "2001:db8::2", false},
      {"relay.example.com", "-3-.10.1.2.4", false},
      // Not an IP literal, though it looks like the end of one.
      {"1.2.3", "10.1.2.3", false},
      // Patterns with "*": IPv4 literals only in DNS load-balancer mode.
      {"geo*.relay.example.com", "10.1.2.4", true},
      {"geo*.relay.example.com", "s1.relay.example.com", true},
      {"geo*.relay.example.com", "2001:db8::2", false},
      {"geo*.relay.example.com", "s1.example.com", false},
      {"relay*.example.com", "relay7.example.com", true},
      {"relay*.example.com", "10.1.2.4", false},
      {"10.1.2.*", "10.1.2.4", false},
      {"*", "10.1.2.4", false},
      {"", "10.1.2.4", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vopa::server_name_allowed(c.server, c.pattern), c.allowed)
        << c.pattern << " " << c.server;
}

TEST(DestinationHost, DropsThePortList) {
  const struct {
    std::string pattern, host;
  } cases[] = {
      {"relay.example.com", "relay.example.com"},
      {"relay.example.com:7615,443", "relay.example.com"},
      {"10.1.2.3:443", "10.1.2.3"},
      {"2001:db8::1", "2001:db8::1"},
      {"[2001:db8::1]:443,80", "2001:db8::1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vopa::destination_host(c.pattern), c.host) << c.pattern;
}

}  // namespace
