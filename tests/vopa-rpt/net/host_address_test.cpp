/*
 * Checks IPv4 name lookup through getAddrFromName, which returns a status, get_iaddr, which
 * throws, and get_hostport, which packs address and port into one 64-bit value. A local
 * table_resolver at the start of a test replaces the system's lookup; its table of answers and its
 * list of names asked for are static, so they are reached through the class. The last test goes
 * without it and looks up a literal.
 */
#include "net/host_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "socket_test_support.h"

namespace {

using socket_test::table_resolver;

sockaddr_storage ipv4(const char* text) {
  sockaddr_storage storage{};
  auto* address = reinterpret_cast<sockaddr_in*>(&storage);
  address->sin_family = AF_INET;
  inet_pton(AF_INET, text, &address->sin_addr);
  return storage;
}

sockaddr_storage ipv6(const char* text) {
  sockaddr_storage storage{};
  auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
  address->sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &address->sin6_addr);
  return storage;
}

// Copies the first half of each recorded request under the resolver's lock, in the order asked.
std::vector<std::string> asked_names() {
  std::lock_guard<std::mutex> hold(table_resolver::asked_lock);
  std::vector<std::string> names;
  for (const auto& request : table_resolver::asked) names.push_back(request.first);
  return names;
}

// Returning "no exception" makes a call that wrongly succeeds show up as a plain text mismatch in
// the caller's check.
std::string failure_text(const std::string& text, unsigned short default_port) {
  try {
    vopa::get_hostport(text, default_port);
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "no exception";
}

// Host order: C0, 00, 02 and 0A are the four parts from the highest byte down, whereas sin_addr
// keeps network order.
constexpr unsigned int relay_address = 0xC000020A;  // 192.0.2.10

TEST(HostAddressTest, FirstIpv4AddressInHostOrder) {
  table_resolver resolver;
  // The IPv6 entry comes first on purpose: it must be passed over, and of the two IPv4 entries the
  // first one wins.
  table_resolver::add(ipv6("2001:db8::1"));
  table_resolver::add(ipv4("192.0.2.10"));
  table_resolver::add(ipv4("192.0.2.11"));
  unsigned int address = 0;
  EXPECT_EQ(getAddrFromName("relay.test", &address), 0);
  EXPECT_EQ(address, relay_address);
  EXPECT_EQ(vopa::get_iaddr("relay.test"), relay_address);
  EXPECT_EQ(asked_names(), (std::vector<std::string>{"relay.test", "relay.test"}));
}

TEST(HostAddressTest, UnresolvedNames) {
  table_resolver resolver;  // an empty table answers nothing
  // A value that no lookup here gives, so the check below shows that a failed call leaves the
  // output alone.
  unsigned int address = 12345;
  EXPECT_EQ(getAddrFromName("nowhere.test", &address), -1);
  EXPECT_EQ(getAddrFromName(nullptr, &address), -1);
  EXPECT_EQ(address, 12345u);

  table_resolver::add(ipv6("2001:db8::1"));  // a name without an IPv4 address
  EXPECT_EQ(getAddrFromName("v6only.test", &address), -1);

  // In the last case the length 16 counts relay.test (10), the NUL and .evil (5); without it the
  // string would end at the NUL. Its expected text is null and gets built from the host, since a
  // const char* would be cut short as well.
  const struct {
    std::string host;
    const char* text;
  } cases[] = {{"nowhere.test", "Unknown host nowhere.test"},
               {"", "Unknown host "},
               {std::string("relay.test\0.evil", 16), nullptr}};
  for (const auto& c : cases) {
    try {
      vopa::get_iaddr(c.host);
      ADD_FAILURE() << "no exception for " << c.host;
    } catch (const vopa::exception& e) {
      EXPECT_EQ(e.description(), c.text ? c.text : "Unknown host " + c.host);
    }
  }
  // The empty name and the one with a NUL are refused before any lookup.
  EXPECT_EQ(asked_names(),
            (std::vector<std::string>{"nowhere.test", "v6only.test", "nowhere.test"}));
}

TEST(HostAddressTest, HostAndPort) {
  table_resolver resolver;
  table_resolver::add(ipv4("192.0.2.10"));
  // The default port counts only when there is no colon. After a colon the leading number is
  // taken: 81:82 gives 81, a blank in front is skipped, and abc or nothing gives 0.
  const struct {
    const char* text;
    unsigned short default_port;
    unsigned int port;
  } cases[] = {
      {"relay.test:8080", 443, 8080},   {"relay.test", 443, 443},        {"relay.test:0", 443, 0},
      {"relay.test:65535", 443, 65535}, {"relay.test:", 443, 0},         {"relay.test:abc", 443, 0},
      {"relay.test:81:82", 443, 81},    {"relay.test: 8443", 443, 8443},
  };
  for (const auto& c : cases) {
    const std::uint64_t value = vopa::get_hostport(c.text, c.default_port);
    // The low 32 bits hold the address and the bits above them the port, so 8080 appears as 8080
    // << 32.
    EXPECT_EQ(value & 0xFFFFFFFF, relay_address) << c.text;
    EXPECT_EQ(value >> 32, c.port) << c.text;
  }
  EXPECT_EQ(asked_names().back(), "relay.test");
}

TEST(HostAddressTest, HostAndPortFailures) {
  table_resolver resolver;
  EXPECT_EQ(failure_text(":80", 443), "Unknown host ");
  EXPECT_EQ(failure_text("nowhere.test:80", 443), "Unknown host nowhere.test");
  // Added only now, so that the host resolves and the cases below can fail for nothing but their
  // port.
  table_resolver::add(ipv4("192.0.2.10"));
  // rfind with position 0 matches only at the start, so the message is compared up to "port " and
  // its ending is left open.
  for (const char* text : {"relay.test:65536", "relay.test:-1", "relay.test:99999999999999999999"})
    EXPECT_EQ(failure_text(text, 443).rfind(":Error in 'get_hostport': port ", 0), 0u) << text;
}

// Without a replaced resolver a literal goes to the system's getaddrinfo,
// which answers it without asking a name server.
TEST(HostAddressTest, LiteralThroughTheSystemResolver) {
  unsigned int address = 0;
  EXPECT_EQ(getAddrFromName("127.0.0.1", &address), 0);
  EXPECT_EQ(address, 0x7F000001u);
  EXPECT_EQ(vopa::get_hostport("127.0.0.1:5900", 0), 0x7F000001u | std::uint64_t{5900} << 32);
}

}  // namespace
