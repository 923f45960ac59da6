#pragma once

#include <map>
#include <string>
#include <vector>

#include "http/http_header.h"

namespace riro {

// The value stored under key, or a default-constructed value when there is
// none.
template <class K, class V, class Key>
V take(const std::map<K, V>& map, const Key& key) {
  auto found = map.find(key);
  return found == map.end() ? V() : found->second;
}

}  // namespace riro

namespace xnet {

// Parameter name (lower case) to value (as received, quotes removed).
using auth_params = std::map<std::string, std::string>;
// Scheme name (lower case) to its parameters.
using auth_challenges = std::map<std::string, auth_params>;

// "Proxy-Authenticate" when proxy, else "WWW-Authenticate".
std::string get_field_authenticate(bool proxy);
// "Proxy-Authorization" when proxy, else "Authorization".
std::string get_field_authorization(bool proxy);

// Parses the values of the authenticate fields of a response, in field
// order. A later value of a parameter of the same scheme replaces the
// earlier one. A malformed value (a parameter without '=', a quoted value
// without its closing quote or followed by anything but ',') is skipped as
// a whole, so the other challenges stay usable.
auth_challenges get_http_auth(const std::vector<std::string>& authenticate_values);

// Every value of every field of the response named
// get_field_authenticate(proxy), names compared without regard to case.
std::vector<std::string> get_authenticate_values(const riro::http& response, bool proxy);

// get_http_auth of the response's authenticate values.
auth_challenges get_http_auth(const riro::http& response, bool proxy);

}  // namespace xnet
