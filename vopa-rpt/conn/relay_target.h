#pragma once

#include <string>
#include <utility>

#include "http/http_header.h"

namespace vopa {

// Forming the relay destination ("target") of the transport selection: a
// pair of the address and the load-balancer number (no_lb_server when none,
// see conn/lb_server.h). The pattern is the original destination the caller
// configured; it may hold a "*" that stands for a label made from the public
// IP address the relay server last reported.

struct set_target_opts {
  // When it points to an IP address literal, that literal becomes the
  // address in place of the one given; the load-balancer number is still
  // taken from the given address.
  const std::string* keep_address = nullptr;
};

// Forms the target from address: splits off its load-balancer prefix, then,
// in DNS load-balancer mode (the pattern begins with "geo*." and the address
// is an IPv4 literal) makes the address "qortesna-a-b-c-d.randip" followed by
// the pattern's domain, e.g. "geo*.example.com" and 10.1.2.3 give
// "qortesna-10-1-2-3.randip.example.com", and returns true. Otherwise the
// address is the IP literal of opts->keep_address or expand_star(address,
// pattern); returns true when address or number differ from the target's.
// Logs each change under "AutoTransport".
bool set_target(std::pair<std::string, int>& target, const std::string& pattern,
                const std::string& address, const set_target_opts* opts);

// set_target with the server named in the text of a "Server" field, when
// server_name_allowed (conn/server_name.h) lets it form the target. Returns
// false, target unchanged, when the field names no server or the name is
// refused; a refused name is logged.
bool set_target_serverfield(std::pair<std::string, int>& target, const std::string& pattern,
                            const std::string& field, const set_target_opts* opts);

// set_target_serverfield with the "Server" field of the header block.
bool set_target(std::pair<std::string, int>& target, const std::string& pattern,
                const riro::http& response, const set_target_opts* opts);

// Whether set_target works in DNS load-balancer mode: the pattern begins
// with "geo*." and the address is an IPv4 literal.
bool dns_lb_mode(const std::string& pattern, const std::string& address);

// text up to its port list: "relay.example.com:7615,443" gives
// "relay.example.com".
std::string without_ports(const std::string& text);

// The server a "Server" field names: of its blank-separated words the third
// when there are three or more, the second when there are two, else "".
std::string get_server_from_serverfield(const std::string& field);
std::string get_server_from_serverfield(const riro::http& response);

// text with each "*" replaced by its own my_ip_label of the public IP address
// stored for the pattern (none for an empty pattern).
std::string expand_star(const std::string& text, const std::string& pattern);

// The label that stands for one "*": for an IPv4 literal "myip", for an IPv6
// literal "myiz", then two letters per address byte ('a' plus the high and
// 'a' plus the low four bits), then 4 random letters; 7 random letters for
// anything else. 10.1.2.3 gives "myipakabacad" and 4 random letters.
std::string my_ip_label(const std::string& saved_ip);

// The domain of a pattern with "*": the text after the first "*" from its
// first "." on, e.g. ".example.com" for "geo*.example.com" and for
// "relay*x.example.com". A pattern without "*" comes back unchanged.
std::string boost_transport_tgt(const std::string& pattern);

// The public IP address stored for the pattern's domain (the setting
// "AutoTransport/Last public IP/" + boost_transport_tgt(pattern)); "" when
// none is stored.
std::string my_saved_ip(const std::string& pattern);

// Stores ip as the public IP address of the pattern's domain, in the user's
// settings.
void save_my_ip(const std::string& pattern, const std::string& ip);

}  // namespace vopa
