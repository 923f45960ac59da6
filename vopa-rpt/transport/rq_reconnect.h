#pragma once

#include <map>
#include <string>

namespace vopa {

// Where a reconnect of the reconnecting filter goes, and with what options.

// connect ("host", "host:port" or "host:port,port,...", an IPv6 host in
// brackets) with its host replaced by server and its ports kept; connect
// itself when server is empty, server alone when connect has no port.
//   ("node1:7615,443", "node2") -> "node2:7615,443"
//   ("[::1]:7615", "::2")       -> "[::2]:7615"
std::string rq_reconnect_target(const std::string& connect, const std::string& server);

// The options of a reconnect's transport selection: the selection's
// options with the working attempt's connect options set over them,
// "connect" led to server (rq_reconnect_target) and "additional" removed.
std::map<std::string, std::string> rq_reconnect_options(const std::map<std::string, std::string>& selection,
                                                        const std::map<std::string, std::string>& attempt,
                                                        const std::string& server);

}  // namespace vopa
