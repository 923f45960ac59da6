/*
 * Looks up one key in KEY=value text and strips the shell quoting from its value. read_os_release
 * supplies the text, and os_release_field scans it line by line and passes the raw value to
 * unquoted.
 */
#include "platform/os_release.h"

#include <optional>

#include "platform/text_fields.h"
#include "platform/text_file.h"

namespace platform {

namespace {

// The value of an assignment as the shell reads it: quotes removed, and the
// escapes of a double-quoted value resolved.
std::string unquoted(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'')
    return std::string(raw.substr(1, raw.size() - 2));
  // The size test also keeps front and back off an empty value. Without a pair of double quotes
  // the text is returned as it stands, backslashes included.
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::string(raw);
  std::string value;
  const std::size_t end = raw.size() - 1;
  for (std::size_t i = 1; i < end; ++i) {
    // The raw value "a\"b" becomes a"b: the backslash is dropped and the character after it is
    // kept.
    if (raw[i] == '\\' && i + 1 < end) ++i;
    value += raw[i];
  }
  return value;
}

}  // namespace

std::string os_release_field(const std::string& text, const std::string& key) {
  std::string found;
  for (std::string_view line : text_lines(text)) {
    line = trim_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || line.substr(0, equals) != key) continue;
    found = unquoted(line.substr(equals + 1));
  }
  return found;
}

std::string read_os_release() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (std::optional<std::string> text = read_text_file(path)) return *text;
  }
  return "";
}

}  // namespace platform
