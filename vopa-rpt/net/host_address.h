#pragma once

#include <cstdint>
#include <string>

// Host names to IPv4 addresses, for the relay address handling. Resolution
// goes through the socket layer's resolver (net/name_resolver.h), so tests
// can answer from a table. Addresses are in host byte order.

// Resolves host for IPv4 only and stores its first address; 0 on success,
// -1 when the name does not resolve (address is left unchanged then).
int getAddrFromName(const char* host, unsigned int* address);

namespace vopa {

// The first IPv4 address of host. Throws vopa::exception "Unknown host "
// followed by the name when it is empty or does not resolve.
unsigned int get_iaddr(const std::string& host);

// Resolves "host" or "host:port" (split at the first ':') with get_iaddr.
// The port is read as a decimal number ("host:abc" gives 0); without a ':'
// it is default_port. Returns the address in the low 32 bits and the port in
// the next 16. A port beyond 0 to 65535 throws the function exception
// "get_hostport".
//   get_hostport("relay.example:8080", 443) -> address | 8080 << 32
std::uint64_t get_hostport(std::string text, unsigned short default_port);

}  // namespace vopa
