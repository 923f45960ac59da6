#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <string>

// The text forms of socket addresses and resolver entries in the socket
// layer's log lines, for example
//   {ss_family=AF_INET,sin_addr=127.0.0.1,sin_port=443}
//   {ai_flags=AI_ADDRCONFIG,ai_family=AF_UNSPEC,ai_socktype=SOCK_STREAM,
//    ai_protocol=IPPROTO_TCP,ai_addr={},ai_canonname=[]}
namespace vopa {

// A socket address ("(null)" for null); families other than IPv4 and IPv6
// show only their number.
std::string sockaddr_text(const sockaddr* address);
// Hints or one result entry ("(null)" for null).
std::string addrinfo_text(const addrinfo* entry);

}  // namespace vopa
