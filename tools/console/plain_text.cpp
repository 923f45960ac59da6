#include "tools/console/plain_text.h"

#include "text/qorhtml.h"
#include "text/unicode.h"
#include "tools/console/source_translator.h"
#include "xml/xml_entities.h"

namespace qor_console {
namespace {

// Entity references decoded; a '&' without its ';' stays as it is.
std::string decode_entities(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string::npos) {
      out.append(text, at);
      break;
    }
    out.append(text, at, amp - at);
    const std::size_t semicolon = text.find(';', amp + 1);
    // Names are short; a far ';' belongs to something else.
    if (semicolon == std::string::npos || semicolon - amp > 12) {
      out += '&';
      at = amp + 1;
      continue;
    }
    vopa::xml_decode_entity(text.substr(amp + 1, semicolon - amp - 1), out);
    at = semicolon + 1;
  }
  return out;
}

// Blanks before each line feed and at the end taken off.
std::string trim_lines(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    out += c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n')) out.pop_back();
  return out;
}

}  // namespace

std::string plain_text(const std::string& markup) {
  const std::wstring wide = riro::to_wide(riro::RIRO_CP_UTF8, source_translator::body_of(markup));
  return trim_lines(decode_entities(riro::from_wide(riro::RIRO_CP_UTF8, vopa::qorhtml_as_guitext(wide))));
}

}  // namespace qor_console
