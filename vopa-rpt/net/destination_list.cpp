/*
 * Splits a destination into one host and its ports by parsing every port together with the host
 * prefix, which leaves all address handling to hostport::parse.
 */
#include "net/destination_list.h"

#include "base/exception.h"
#include "base/tokens.h"
#include "net/hostport.h"

namespace vopa {
namespace {

[[noreturn]] void parse_error() { throw exception("Error parsing <address:ports...> parameter"); }

hostport parse_with_port(const std::string& text) {
  // 0 can never be a parsed port, as parse accepts only 1 to 65535, so it marks a missing or
  // unusable one.
  hostport parsed = hostport::parse(text, 0);
  if (parsed.port == 0) parse_error();
  return parsed;
}

}  // namespace

void get_procid(std::string destination, std::string& host, std::vector<int>& ports) {
  std::size_t comma = destination.find(',');
  if (comma == std::string::npos) {
    hostport parsed = parse_with_port(destination);
    host = parsed.host;
    ports.push_back(parsed.port);
    return;
  }
  // The last colon before the first comma ends the host: "[2001:db8::1]:80,443" gives the prefix
  // "[2001:db8::1]:" and the pieces "80" and "443".
  std::size_t colon = destination.rfind(':', comma);
  if (colon == std::string::npos) parse_error();
  std::vector<std::string> pieces;
  get_tokens(&pieces, destination.substr(colon + 1), ',');
  if (pieces.empty()) parse_error();
  std::string prefix = destination.substr(0, colon + 1);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    hostport parsed = parse_with_port(prefix + pieces[i]);
    if (i == 0) host = parsed.host;
    ports.push_back(parsed.port);
  }
}

}  // namespace vopa
