/*
 * Escapes text for HTML by appending to a string, and builds attributes from it. Only the
 * attribute's value is escaped; its name is copied as given.
 */
#include "text/html_escape.h"

// The two arguments must be different strings, since appending to out would disturb the loop over
// text.
void escape_html(std::string& out, const std::string& text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  }
}

std::string escape_html(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  escape_html(out, text);
  return out;
}

void add_attribute_html(std::string& out, const std::string& name, const std::string& value) {
  out += ' ';
  out += name;
  out += "=\"";
  escape_html(out, value);
  out += '"';
}
