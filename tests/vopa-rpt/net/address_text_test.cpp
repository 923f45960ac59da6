/*
 * Checks the log-style text made from socket addresses and resolver entries. The structures are
 * filled by hand, so no name is looked up and no connection made. Known constants are expected by
 * name, others in hex, and a null pointer as "(null)".
 */
#include "net/address_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace {

TEST(AddressTextTest, SocketAddresses) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(443);
  inet_pton(AF_INET, "192.0.2.1", &v4.sin_addr);
  EXPECT_EQ(vopa::sockaddr_text(reinterpret_cast<sockaddr*>(&v4)),
            "{ss_family=AF_INET,sin_addr=192.0.2.1,sin_port=443}");

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(8080);
  // Set without htonl and expected as 0x12, so the field is printed as stored, unlike the port,
  // which is converted back from network order.
  v6.sin6_flowinfo = 0x12;
  v6.sin6_scope_id = 0xab;
  inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
  EXPECT_EQ(vopa::sockaddr_text(reinterpret_cast<sockaddr*>(&v6)),
            "{ss_family=AF_INET6,sin6_addr=2001:db8::1,sin6_port=8080,sin6_flowinfo=0x12,"
            "sin6_scope_id=0xab}");

  sockaddr other{};
  other.sa_family = AF_UNIX;
  // AF_UNIX is 1 and stands for a family without a text form of its own.
  EXPECT_EQ(vopa::sockaddr_text(&other), "{ss_family=0x1}");
  EXPECT_EQ(vopa::sockaddr_text(nullptr), "(null)");
}

TEST(AddressTextTest, ResolverEntries) {
  // Unknown values fall back to hex: 77 gives 0x4d, 200 gives 0xc8, and the flag bit without a
  // name follows the named ones as 0x4000.
  const struct {
    int flags, family, type, protocol;
    const char* expected;
  } cases[] = {
      {0, AF_UNSPEC, 0, 0,
       "{ai_flags=0x0,ai_family=AF_UNSPEC,ai_socktype=0x0,ai_protocol=0x0,ai_addr={},ai_canonname=["
       "]}"},
      {AI_PASSIVE | AI_NUMERICHOST | AI_ADDRCONFIG | 0x4000, AF_INET6, SOCK_DGRAM, IPPROTO_UDP,
       "{ai_flags=AI_PASSIVE|AI_NUMERICHOST|AI_ADDRCONFIG|0x4000,ai_family=AF_INET6,"
       "ai_socktype=SOCK_DGRAM,ai_protocol=IPPROTO_UDP,ai_addr={},ai_canonname=[]}"},
      {AI_CANONNAME | AI_NUMERICSERV | AI_V4MAPPED | AI_ALL, 77, 9, 200,
       "{ai_flags=AI_CANONNAME|AI_NUMERICSERV|AI_V4MAPPED|AI_ALL,ai_family=0x4d,"
       "ai_socktype=0x9,ai_protocol=0xc8,ai_addr={},ai_canonname=[]}"},
  };
  for (const auto& c : cases) {
    addrinfo entry{};
    entry.ai_flags = c.flags;
    entry.ai_family = c.family;
    entry.ai_socktype = c.type;
    entry.ai_protocol = c.protocol;
    EXPECT_EQ(vopa::addrinfo_text(&entry), c.expected);
  }
  addrinfo named{};
  // ai_canonname is a plain char*, so it needs a writable array, not a literal.
  char name[] = "relay.test";
  named.ai_canonname = name;
  EXPECT_NE(vopa::addrinfo_text(&named).find("ai_canonname=[relay.test]}"), std::string::npos);
  EXPECT_EQ(vopa::addrinfo_text(nullptr), "(null)");
}

}  // namespace
