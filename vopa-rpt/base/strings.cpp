/*
 * Byte-wise text helpers, locale-free; splitting is handed to get_tokens, which drops empty
 * pieces.
 */
#include "base/strings.h"

#include "base/tokens.h"

namespace riro {

void chomp(std::string& text) {
  // For text made only of line ends the search gives npos and everything goes; "a\r\n" keeps 1
  // byte.
  const std::size_t keep = text.find_last_not_of("\r\n");
  text.erase(keep == std::string::npos ? 0 : keep + 1);
}

std::vector<std::string> split(const std::string& separators, const std::string& text) {
  std::vector<std::string> pieces;
  get_tokens(&pieces, text, separators);
  return pieces;
}

std::string trim(const std::string& characters, const std::string& text) {
  const std::size_t first = text.find_first_not_of(characters);
  // Without this return, npos would reach substr as a start position and throw.
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

std::string lc(const std::string& text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace riro
