#pragma once

#include <string>

#include "base/exception.h"

namespace vopa {

// The exception of a failed lookup or of text that is no literal:
// "getaddrinfo error: " with the getaddrinfo code and its text.
exception getaddrinfo_error(int error);

// Text and raw forms of IP addresses. Only literals are understood: no
// function here ever asks a name server.
class ip_address {
 public:
  // The 4 or 16 address bytes of an IPv4 or IPv6 literal; text that is not
  // such a literal throws the "getaddrinfo error: " exception.
  static void ipv4_to_raw(unsigned char* out4, const std::string& text);
  static void ipv6_to_raw(unsigned char* out16, const std::string& text);

  // The inet_ntop text; a failure throws the system error for "inet_ntop"
  // in "address_to_string_raw".
  static std::string ipv4_from_raw(const unsigned char* in4);
  static std::string ipv6_from_raw(const unsigned char* in16);

  // The IPv4 address mapped into in16 (::ffff:a.b.c.d). An address of any
  // other form throws the function exception "ipv4_from_ipv6_raw"; the if_
  // form returns false instead.
  static void ipv4_from_ipv6_raw(unsigned char* out4, const unsigned char* in16);
  static bool if_ipv4_from_ipv6_raw(unsigned char* out4, const unsigned char* in16);

  static bool is_ipv4(const std::string& text);
  static bool is_ipv6(const std::string& text);
  static bool is_ip(const std::string& text);

  // The canonical text of an IP literal; with unmap an IPv4 address mapped
  // into IPv6 gives the dotted IPv4 text. Text that is no literal throws the
  // "getaddrinfo error: " exception.
  static std::string cleanup(const std::string& text, bool unmap);

  // Module initialiser; nothing to set up.
  static void init();
};

}  // namespace vopa
