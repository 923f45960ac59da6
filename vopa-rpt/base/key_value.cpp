/*
 * Reads key=value lines into maps and writes maps back as text. parse_map cuts the text with
 * find_eol, while parse_map_2 first groups ready-made lines by header through parse_sections; both
 * store entries through parse_map_line, so trimming and the empty-key check are the same for both.
 */
#include "base/key_value.h"

#include <cstring>

#include "base/exception.h"
#include "base/lines.h"
#include "base/tokens.h"

void parse_map(std::map<std::string, std::string>& map, const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  if (const void* nul = std::memchr(p, '\0', text.size())) end = static_cast<const char*>(nul);

  while (p != end) {
    const char* start = p;
    // find_eol moves p past the break, so start must keep the beginning of the line.
    const std::string line(start, find_eol(&p, end));
    // Only a line of no characters is skipped; one holding just blanks has no '=' and throws
    // below.
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) throw vopa::exception::function("parse_map_line");
    parse_map_line(map, line, equals);
  }
}

void parse_map_line(std::map<std::string, std::string>& map, const std::string& line, std::size_t equals) {
  // For " a = b=c " with equals at 3, the key is "a" and the value "b=c".
  std::string key = line.substr(0, equals);
  std::string value = line.substr(equals + 1);
  trim(&key);
  trim(&value);
  if (key.empty()) throw vopa::exception::function("parse_map_line");
  map[key] = std::move(value);
}

std::string join_map(const std::map<std::string, std::string>& map) {
  std::string out;
  for (const auto& [key, value] : map) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
  }
  return out;
}

namespace {

// The section name when line is a header.
bool section_header(const std::string& line, std::string* name) {
  const std::size_t open = line.find_first_not_of(" \t");
  if (open == std::string::npos || line[open] != '[') return false;
  const std::size_t close = line.find(']', open + 1);
  if (close == std::string::npos) return false;
  *name = line.substr(open + 1, close - open - 1);
  return true;
}

}  // namespace

void parse_sections(std::map<std::string, std::vector<std::string>>& sections, const std::vector<std::string>& lines) {
  std::string current;
  for (const std::string& line : lines) {
    // A header only changes current, so a section without lines gets no entry.
    if (!section_header(line, &current)) sections[current].push_back(line);
  }
}

bool parse_map_2(std::map<std::string, std::map<std::string, std::string>>& sections, const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<std::string>> grouped;
  parse_sections(grouped, lines);
  for (const auto& [name, section] : grouped) {
    for (const std::string& line : section) {
      const std::size_t equals = line.find('=');
      // The section's map is created here, so a section with no '=' line does not appear in the
      // result.
      if (equals != std::string::npos) parse_map_line(sections[name], line, equals);
    }
  }
  return true;
}
