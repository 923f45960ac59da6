/*
 * Turns the authenticate fields of a response into a map from scheme to parameters.
 * get_authenticate_values gathers the field values; get_http_auth then reads each as one
 * challenge, split at its first space into a scheme name and a text that parse_params takes apart.
 * Results of several values are merged by scheme.
 */
#include "http/auth_challenge.h"

#include <optional>

#include "base/strings.h"

namespace xnet {

std::string get_field_authenticate(bool proxy) {
  return proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
}

std::string get_field_authorization(bool proxy) {
  return proxy ? "Proxy-Authorization" : "Authorization";
}

namespace {

// The parameters after the scheme name, or nothing when they are malformed.
// Only one space after a comma is skipped; no escapes inside quotes.
std::optional<auth_params> parse_params(std::string rest) {
  auth_params params;
  // Each round cuts one parameter off the front. From `realm="a,b", qop=auth` the first round
  // takes a,b with its comma, then drops the separating comma and the space; the second finds no
  // further comma and ends the loop.
  while (!rest.empty()) {
    size_t equals = rest.find('=');
    if (equals == std::string::npos) return std::nullopt;
    std::string name = riro::lc(rest.substr(0, equals));
    rest.erase(0, equals + 1);
    if (rest.empty()) {
      params[name] = "";
      break;
    }
    if (rest[0] == '"') {
      // The search starts behind the opening quote. For `"abc"` the closing one is at 4, so 3
      // characters from position 1 are the value.
      size_t close = rest.find('"', 1);
      if (close == std::string::npos) return std::nullopt;
      params[name] = rest.substr(1, close - 1);
      rest.erase(0, close + 1);
      if (rest.empty()) break;
      if (rest[0] != ',') return std::nullopt;
      rest.erase(0, 1);
    } else {
      size_t comma = rest.find(',');
      if (comma == std::string::npos) {
        params[name] = rest;
        break;
      }
      params[name] = rest.substr(0, comma);
      rest.erase(0, comma + 1);
    }
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  }
  return params;
}

}  // namespace

auth_challenges get_http_auth(const std::vector<std::string>& authenticate_values) {
  auth_challenges challenges;
  for (const std::string& value : authenticate_values) {
    size_t space = value.find(' ');
    if (space == std::string::npos) {
      // The lookup alone creates the entry: "Negotiate" gives "negotiate" without parameters.
      // Parameters already stored for the scheme stay.
      challenges[riro::lc(value)];
      continue;
    }
    // Parsed completely before challenges is touched, so a malformed value does not even leave its
    // scheme name behind.
    std::optional<auth_params> params = parse_params(value.substr(space + 1));
    if (!params) continue;
    auth_params& scheme = challenges[riro::lc(value.substr(0, space))];
    for (auto& [name, text] : *params) scheme[name] = std::move(text);
  }
  return challenges;
}

std::vector<std::string> get_authenticate_values(const riro::http& response, bool proxy) {
  const std::string name = riro::lc(get_field_authenticate(proxy));
  std::vector<std::string> values;
  // Keys that differ only in case may stand side by side in the map, so the loop goes through all
  // fields instead of looking one up.
  for (const auto& [field, field_values] : response.fields)
    if (riro::lc(field) == name) values.insert(values.end(), field_values.begin(), field_values.end());
  return values;
}

auth_challenges get_http_auth(const riro::http& response, bool proxy) {
  return get_http_auth(get_authenticate_values(response, proxy));
}

}  // namespace xnet
