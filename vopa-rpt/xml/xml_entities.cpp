#include "xml/xml_entities.h"

#include <map>

#include "text/unicode.h"

namespace vopa {

namespace {

// Created by the first init_xml_sax and kept for the process.
const std::map<std::string, std::string>* g_entities = nullptr;

constexpr char32_t replacement_character = 0xFFFD;
constexpr char32_t last_code_point = 0x10FFFF;

// The characters XML 1.0 lets a document contain.
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= last_code_point);
}

// The value of a digit in the base, or -1.
int digit_value(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// The character of a numeric reference: `digits` in the base. Stops
// counting once the value is past the last code point, so no length of
// digits can overflow.
char32_t character_reference(const std::string& digits, int base) {
  char32_t value = 0;
  for (const char c : digits) {
    const int digit = digit_value(c, base);
    if (digit < 0) return replacement_character;
    value = value * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
    if (value > last_code_point) return replacement_character;
  }
  return is_xml_char(value) ? value : replacement_character;
}

}  // namespace

void init_xml_sax() {
  if (g_entities) return;
  g_entities = new std::map<std::string, std::string>{
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"},
  };
}

void xml_decode_entity(const std::string& name, std::string& out) {
  if (name.empty()) return;
  if (name[0] != '#') {
    if (!g_entities) return;
    const auto found = g_entities->find(name);
    if (found != g_entities->end()) out += found->second;
    return;
  }
  const bool hexadecimal = name.size() > 1 && name[1] == 'x';
  const char32_t c = hexadecimal ? character_reference(name.substr(2), 16)
                                 : character_reference(name.substr(1), 10);
  riro::llvm_convert_w_to_utf8(std::wstring(1, static_cast<wchar_t>(c)), out);
}

}  // namespace vopa
