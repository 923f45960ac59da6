/*
 * Parses the text before a package's first NUL into a map of keys to values, line by line, and
 * gives up on the whole header at the first bad line.
 */
#include "tools/relay/package_header.h"

namespace standin {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::optional<std::map<std::string, std::string>> read_package_header(std::string_view package) {
  const std::size_t end = package.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view header = package.substr(0, end);
  std::map<std::string, std::string> values;
  std::size_t at = 0;
  while (at < header.size()) {
    // The last line may lack a line end; find_first_of then gives npos, which min turns into the
    // header's end.
    const std::size_t line_end = std::min(header.find_first_of("\r\n", at), header.size());
    const std::string_view line = header.substr(at, line_end - at);
    // CR LF is one line end; a lone CR or LF is one too.
    at = line_end + (header.compare(line_end, 2, "\r\n") == 0 ? 2 : 1);
    if (line.empty()) continue;
    // The first "=" splits the line, so "k=a=b" gives the value "a=b". A line of blanks alone is
    // not empty and fails here.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = trimmed(line.substr(0, equals));
    if (key.empty()) return std::nullopt;
    values[std::string(key)] = std::string(trimmed(line.substr(equals + 1)));
  }
  return values;
}

}  // namespace standin
