/*
 * Splits a server list at line ends, semicolons, commas and spaces, and takes "number:text/"
 * prefixes off the front of a string.
 */
#include "conn/additional_servers.h"

#include "base/number_text.h"
#include "base/tokens.h"

namespace vopa {

std::vector<std::string> get_additional(const std::string& text) {
  std::vector<std::string> servers;
  get_tokens(&servers, text, "\n\r;, ");
  return servers;
}

bool parse_additional(long long& number, std::string& text, std::string& rest) {
  const std::size_t slash = rest.find('/');
  const std::size_t colon = rest.find(':');
  // The first colon must come before the first slash: "12:ab/cd" gives 12 and "ab" and leaves "cd"
  // in rest.
  if (slash == std::string::npos || colon == std::string::npos || colon > slash) return false;
  // Scanning into a local leaves all three arguments unchanged when the number does not parse.
  long long read = 0;
  if (!scan_decimal(rest.substr(0, colon), read)) return false;
  number = read;
  text = rest.substr(colon + 1, slash - colon - 1);
  rest.erase(0, slash + 1);
  return true;
}

void save_additional(const std::string&, std::string& text) {
  long long number = 0;
  std::string prefix_text;
  parse_additional(number, prefix_text, text);
}

}  // namespace vopa
