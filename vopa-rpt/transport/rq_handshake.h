#pragma once

#include <map>
#include <string>

#include "http/http_header.h"

namespace vopa {

// The handshake that opens, and after a break resumes, a reconnect-queue
// stream. The client sends ASCII lines, each ending in CR LF:
//
//   RQ / HTTP/1.0
//   Key: <32 lower-case hex digits, the same in every handshake of a stream>
//   State: <data packets received on this stream so far>
//   Lb: <load-balancer number>          (only when there is one)
//   <empty line>
//
// and the relay answers with an HTTP head: status 200 carries on, with
// "State" (the data packets it has received on this key) and "Server" (the
// host to reconnect to, optionally "-N-.host").

// A fresh stream key: 16 bytes of the secrets generator as 32 lower-case
// hex digits.
std::string rq_new_key();

// The request text; lb is left out when it is no_lb_server.
std::string rq_request(const std::string& key, unsigned long long state, int lb);

// The load-balancer number of a request: the prefix of server ("-7-.host"
// gives 7), else the connect option "lb" read as "%d"; no_lb_server (also
// for a value of 2^31 - 1) when neither gives one.
int rq_request_lb(const std::string& server, const std::map<std::string, std::string>& options);

// What the filter reads of a complete answer head.
struct rq_response {
  int status = 0;
  std::string server;  // "Server", "" when absent
  // "State" as an unsigned decimal number; 0 when absent or not a number.
  unsigned long long state = 0;

  static rq_response read(const riro::http& head);
};

}  // namespace vopa
