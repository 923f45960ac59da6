/*
 * Resolves host names to IPv4 addresses and can pack an address and a port into one number.
 * get_hostport splits the text, get_iaddr turns a failed lookup into an exception, and
 * getAddrFromName searches the resolver's list and answers with a return code.
 */
#include "net/host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include "base/exception.h"
#include "base/number_text.h"
#include "net/name_resolver.h"

int getAddrFromName(const char* host, unsigned int* address) {
  if (!host || !address) return -1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  try {
    const vopa::addrinfo_list list = vopa::netmt_getaddrinfo(host, nullptr, hints, false);
    for (const addrinfo* entry = list.head(); entry; entry = entry->ai_next) {
      if (entry->ai_family != AF_INET || !entry->ai_addr) continue;
      *address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
      return 0;
    }
    return -1;
  } catch (const vopa::exception&) {
    // Only vopa::exception becomes -1; other exceptions, such as lack of memory, pass on.
    return -1;
  }
}

namespace vopa {

unsigned int get_iaddr(const std::string& host) {
  unsigned int address = 0;
  // A NUL inside the name would make the resolver see only the part before.
  if (host.empty() || host.find('\0') != std::string::npos ||
      getAddrFromName(host.c_str(), &address) != 0)
    throw exception("Unknown host " + host);
  return address;
}

std::uint64_t get_hostport(std::string text, unsigned short default_port) {
  long long port = default_port;
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) {
    port = destringify<long long>(text.substr(colon + 1));
    text.resize(colon);
  }
  const unsigned int address = get_iaddr(text);
  // Checked after resolving, so an unknown host is reported before a bad port.
  if (port < 0 || port > 65535) {
    exception failure = exception::function("get_hostport");
    failure.stream() << ": port " << port << " out of range";
    throw failure;
  }
  return static_cast<std::uint64_t>(address) | static_cast<std::uint64_t>(port) << 32;
}

}  // namespace vopa
