#pragma once

#include <climits>
#include <string>
#include <utility>

namespace vopa {

// The load-balancer number of a target that names no load-balanced server.
constexpr int no_lb_server = INT_MAX;

// A relay host may name one server behind the load balancer by the prefix
// "-", the server number in decimal, "-." in front of the real host name:
// server 5 of host H is written "-5-.H".

// Splits a load-balancer prefix off host: on success server holds the number,
// host the text after the first "-." and the result is true. The number is
// read as a "%d" conversion reads it (leading white space and a sign allowed,
// reading stops at the first non-digit); a number outside the int range is
// no number. Returns false and changes nothing when host is shorter than 4
// characters, does not begin with "-", has no "-." after its first character
// or no number in front of it.
//   "-12-.alpha.beta" -> 12, "alpha.beta"       "-12.alpha" -> false
bool extract_lb_server(int& server, std::string& host);

// Removes every load-balancer prefix from host and puts the one for server
// in front: set_lb_server(3, "-12-.-5-.alpha") gives "-3-.alpha".
void set_lb_server(int server, std::string& host);

// The target's address with the prefix of its load-balancer number, or the
// address alone when the number is no_lb_server.
std::string lb_string(const std::pair<std::string, int>& target);

}  // namespace vopa
