/*
 * Converts IP literals between text and raw address bytes with inet_pton and inet_ntop. Text is
 * checked by parse(), whose result the is_ functions return directly and the _to_raw functions
 * turn into an EAI_NONAME exception. cleanup() chains parsing and printing, so different spellings
 * of an address end up as one.
 */
#include "base/ip_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace vopa {
namespace {

// The address bytes of a literal of family, from inet_pton: the strict
// dotted-quad and RFC 4291 forms, never a name and never the resolver.
bool parse(int family, const std::string& text, unsigned char* out) {
  return text.find('\0') == std::string::npos && inet_pton(family, text.c_str(), out) == 1;
}

std::string from_raw(int family, const unsigned char* raw) {
  // INET6_ADDRSTRLEN counts the terminator and is also large enough for dotted IPv4 text.
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(family, raw, text, sizeof(text)))
    throw exception::system_error("address_to_string_raw", "inet_ntop");
  return text;
}

const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

exception getaddrinfo_error(int error) {
  exception failure("getaddrinfo error: " + std::to_string(error));
  const char* text = gai_strerror(error);
  if (text && *text) failure.stream() << " '" << text << "'";
  return failure;
}

void ip_address::ipv4_to_raw(unsigned char* out4, const std::string& text) {
  if (!parse(AF_INET, text, out4)) throw getaddrinfo_error(EAI_NONAME);
}

void ip_address::ipv6_to_raw(unsigned char* out16, const std::string& text) {
  if (!parse(AF_INET6, text, out16)) throw getaddrinfo_error(EAI_NONAME);
}

std::string ip_address::ipv4_from_raw(const unsigned char* in4) { return from_raw(AF_INET, in4); }

std::string ip_address::ipv6_from_raw(const unsigned char* in16) {
  return from_raw(AF_INET6, in16);
}

void ip_address::ipv4_from_ipv6_raw(unsigned char* out4, const unsigned char* in16) {
  if (!if_ipv4_from_ipv6_raw(out4, in16)) throw exception::function("ipv4_from_ipv6_raw");
}

bool ip_address::if_ipv4_from_ipv6_raw(unsigned char* out4, const unsigned char* in16) {
  // The 12 prefix bytes must match before the last four are taken as the IPv4 address; on a
  // mismatch out4 is left untouched.
  if (std::memcmp(in16, mapped_prefix, sizeof(mapped_prefix)) != 0) return false;
  std::memcpy(out4, in16 + 12, 4);
  return true;
}

bool ip_address::is_ipv4(const std::string& text) {
  unsigned char raw[4];
  return parse(AF_INET, text, raw);
}

bool ip_address::is_ipv6(const std::string& text) {
  unsigned char raw[16];
  return parse(AF_INET6, text, raw);
}

bool ip_address::is_ip(const std::string& text) { return is_ipv4(text) || is_ipv6(text); }

std::string ip_address::cleanup(const std::string& text, bool unmap) {
  unsigned char raw4[4];
  unsigned char raw6[16];
  if (parse(AF_INET6, text, raw6)) {
    if (unmap && if_ipv4_from_ipv6_raw(raw4, raw6)) return ipv4_from_raw(raw4);
    return ipv6_from_raw(raw6);
  }
  ipv4_to_raw(raw4, text);
  return ipv4_from_raw(raw4);
}

void ip_address::init() {}

}  // namespace vopa
