/*
 * Looks up an event's fields and writes the event as one JSON object, with line breaks escaped so
 * that it stays on one line.
 */
#include "tools/relay/relay_event.h"

#include <cstdio>

namespace standin {
namespace {

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes as they are.
void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Without the cast, a byte such as 0xc3 would be negative where char is signed and be
        // escaped, which would spoil UTF-8 text.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

// The first match wins when a key occurs twice, while json() writes both.
std::string relay_event::field(const std::string& key) const {
  for (const auto& [name, value] : fields)
    if (name == key) return value;
  return "";
}

std::string relay_event::json() const {
  std::string out = "{\"event\":";
  append_string(out, name);
  out += ",\"conn\":" + std::to_string(connection);
  for (const auto& [key, value] : fields) {
    out += ',';
    append_string(out, key);
    out += ':';
    append_string(out, value);
  }
  return out + "}";
}

}  // namespace standin
