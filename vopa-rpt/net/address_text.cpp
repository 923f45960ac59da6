/*
 * Renders a socket address or a getaddrinfo entry as one line of text in braces. addrinfo_text
 * puts the entry together from the small helpers, which name the known constants, and passes the
 * address itself to sockaddr_text. A value without a known name appears in hex, so nothing is lost
 * from the text. One entry is printed at a time; ai_next is not followed.
 */
#include "net/address_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "base/number_text.h"

namespace vopa {
namespace {

std::string hex(unsigned long long value) { return "0x" + fnum(value, 16, '0', 0); }

std::string flags_text(int flags) {
  static const struct {
    int bit;
    const char* name;
  } names[] = {{AI_PASSIVE, "AI_PASSIVE"},         {AI_CANONNAME, "AI_CANONNAME"},
               {AI_NUMERICHOST, "AI_NUMERICHOST"}, {AI_NUMERICSERV, "AI_NUMERICSERV"},
               {AI_V4MAPPED, "AI_V4MAPPED"},       {AI_ALL, "AI_ALL"},
               {AI_ADDRCONFIG, "AI_ADDRCONFIG"}};
  // Without this case no name would match and the text would come out empty.
  if (flags == 0) return "0x0";
  std::string text;
  unsigned rest = static_cast<unsigned>(flags);
  auto join = [&text](const std::string& part) {
    if (!text.empty()) text += '|';
    text += part;
  };
  for (const auto& n : names) {
    if (!(rest & static_cast<unsigned>(n.bit))) continue;
    join(n.name);
    // Named bits are removed as they are printed, so what remains has no name here and is added
    // once in hex. AI_PASSIVE and AI_ALL together give "AI_PASSIVE|AI_ALL".
    rest &= ~static_cast<unsigned>(n.bit);
  }
  if (rest != 0) join(hex(rest));
  return text;
}

std::string family_text(int family) {
  switch (family) {
    case AF_INET6:
      return "AF_INET6";
    case AF_INET:
      return "AF_INET";
    case AF_UNSPEC:
      return "AF_UNSPEC";
  }
  // The cast to unsigned comes before the widening to 64 bits, so -1 prints as eight hex digits
  // and not sixteen.
  return hex(static_cast<unsigned>(family));
}

std::string type_text(int type) {
  switch (type) {
    case SOCK_STREAM:
      return "SOCK_STREAM";
    case SOCK_DGRAM:
      return "SOCK_DGRAM";
  }
  return hex(static_cast<unsigned>(type));
}

std::string protocol_text(int protocol) {
  switch (protocol) {
    case IPPROTO_TCP:
      return "IPPROTO_TCP";
    case IPPROTO_UDP:
      return "IPPROTO_UDP";
  }
  return hex(static_cast<unsigned>(protocol));
}

std::string ntop(int family, const void* raw) {
  // INET6_ADDRSTRLEN has room for the longest IPv6 text with its terminator, and so for IPv4 too.
  char text[INET6_ADDRSTRLEN] = {};
  return inet_ntop(family, raw, text, sizeof(text)) ? text : "";
}

}  // namespace

std::string sockaddr_text(const sockaddr* address) {
  if (!address) return "(null)";
  std::string text = "{ss_family=";
  if (address->sa_family == AF_INET) {
    // The family decides the cast, so the caller's storage must really hold the structure that
    // sa_family names.
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    text += "AF_INET,sin_addr=" + ntop(AF_INET, &v4->sin_addr);
    // Ports are stored in network byte order: the bytes 01 BB print as 443.
    text += ",sin_port=" + std::to_string(ntohs(v4->sin_port));
  } else if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    text += "AF_INET6,sin6_addr=" + ntop(AF_INET6, &v6->sin6_addr);
    text += ",sin6_port=" + std::to_string(ntohs(v6->sin6_port));
    text += ",sin6_flowinfo=" + hex(v6->sin6_flowinfo);
    text += ",sin6_scope_id=" + hex(v6->sin6_scope_id);
  } else {
    text += hex(address->sa_family);
  }
  return text + "}";
}

std::string addrinfo_text(const addrinfo* entry) {
  if (!entry) return "(null)";
  std::string text = "{ai_flags=" + flags_text(entry->ai_flags);
  text += ",ai_family=" + family_text(entry->ai_family);
  text += ",ai_socktype=" + type_text(entry->ai_socktype);
  text += ",ai_protocol=" + protocol_text(entry->ai_protocol);
  text += ",ai_addr=" + (entry->ai_addr ? sockaddr_text(entry->ai_addr) : std::string("{}"));
  // A null name is replaced by an empty one, since a std::string must not be built from a null
  // pointer.
  text += ",ai_canonname=[" + std::string(entry->ai_canonname ? entry->ai_canonname : "") + "]}";
  return text;
}

}  // namespace vopa
