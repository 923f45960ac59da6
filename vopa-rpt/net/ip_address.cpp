/*
 * Converts IP literals between text and network-order bytes and tells which family a text belongs
 * to. Text goes through the resolver in literal-only mode, and bytes go back through inet_ntop.
 * The is_ tests run the same conversion and discard the bytes, turning its exception into false,
 * while cleanup goes from text to bytes and back to get one canonical spelling.
 */
#include "net/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "base/exception.h"
#include "net/name_resolver.h"

namespace vopa {
namespace {

// The result of resolving text as a literal of family.
addrinfo_list numeric(const std::string& text, int family) {
  // The system's resolver also takes an IPv4 address mapped into IPv6 as an
  // IPv4 literal; that text is an IPv6 literal and nothing else.
  if (family == AF_INET && text.find(':') != std::string::npos) throw getaddrinfo_error(EAI_NONAME);
  addrinfo hints{};
  // With this flag a host name fails at once instead of being looked up, and netmt_getaddrinfo
  // uses the system's resolver whatever has been put in its place.
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = family;
  return netmt_getaddrinfo(text.c_str(), nullptr, hints, false);
}

std::string from_raw(int family, const unsigned char* raw) {
  // INET6_ADDRSTRLEN covers the longest IPv6 text with its terminating NUL, so IPv4 fits as well.
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(family, raw, text, sizeof(text)))
    throw exception::system_error("address_to_string_raw", "inet_ntop");
  return text;
}

// The first 12 bytes of a mapped address, ::ffff:a.b.c.d; the IPv4 address is in the last 4.
const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

void ip_address::ipv4_to_raw(unsigned char* out4, const std::string& text) {
  addrinfo_list list = numeric(text, AF_INET);
  const auto* address = reinterpret_cast<const sockaddr_in*>(list.head()->ai_addr);
  std::memcpy(out4, &address->sin_addr, 4);
}

void ip_address::ipv6_to_raw(unsigned char* out16, const std::string& text) {
  addrinfo_list list = numeric(text, AF_INET6);
  const auto* address = reinterpret_cast<const sockaddr_in6*>(list.head()->ai_addr);
  std::memcpy(out16, &address->sin6_addr, 16);
}

std::string ip_address::ipv4_from_raw(const unsigned char* in4) { return from_raw(AF_INET, in4); }

std::string ip_address::ipv6_from_raw(const unsigned char* in16) {
  return from_raw(AF_INET6, in16);
}

void ip_address::ipv4_from_ipv6_raw(unsigned char* out4, const unsigned char* in16) {
  if (!if_ipv4_from_ipv6_raw(out4, in16)) throw exception::function("ipv4_from_ipv6_raw");
}

// out4 is written only when the prefix matches.
bool ip_address::if_ipv4_from_ipv6_raw(unsigned char* out4, const unsigned char* in16) {
  if (std::memcmp(in16, mapped_prefix, sizeof(mapped_prefix)) != 0) return false;
  std::memcpy(out4, in16 + 12, 4);
  return true;
}

bool ip_address::is_ipv4(const std::string& text) {
  unsigned char raw[4];
  try {
    ipv4_to_raw(raw, text);
    return true;
  } catch (const exception&) {
    return false;
  }
}

bool ip_address::is_ipv6(const std::string& text) {
  unsigned char raw[16];
  try {
    ipv6_to_raw(raw, text);
    return true;
  } catch (const exception&) {
    return false;
  }
}

bool ip_address::is_ip(const std::string& text) { return is_ipv4(text) || is_ipv6(text); }

std::string ip_address::cleanup(const std::string& text, bool unmap) {
  unsigned char raw4[4];
  if (is_ipv6(text)) {
    unsigned char raw6[16];
    ipv6_to_raw(raw6, text);
    if (unmap && if_ipv4_from_ipv6_raw(raw4, raw6)) return ipv4_from_raw(raw4);
    return ipv6_from_raw(raw6);
  }
  // Text that is a literal of neither family throws here, so callers test it first.
  ipv4_to_raw(raw4, text);
  return ipv4_from_raw(raw4);
}

void ip_address::init() {}

}  // namespace vopa
