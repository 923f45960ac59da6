/*
 * Tests a name by decoding it to wide characters, then holding the first against the start set and
 * each one against the wider set that contains it. So "a1" passes and "1a" fails.
 */
#include "xml/xml_name.h"

#include "text/unicode.h"

namespace vopa {

namespace {

bool in(wchar_t c, wchar_t first, wchar_t last) { return c >= first && c <= last; }

bool is_name_start(wchar_t c) {
  return c == ':' || c == '_' || in(c, 'A', 'Z') || in(c, 'a', 'z') || in(c, 0xC0, 0xD6) ||
         in(c, 0xD8, 0xF6) || in(c, 0xF8, 0x2FF) || in(c, 0x370, 0x37D) || in(c, 0x37F, 0x1FFF) ||
         in(c, 0x200C, 0x200D) || in(c, 0x2070, 0x218F) || in(c, 0x2C00, 0x2FEF) ||
         in(c, 0x3001, 0xD7FF) || in(c, 0xF900, 0xFDCF) || in(c, 0xFDF0, 0xFFFD) ||
         in(c, 0x10000, 0xEFFFF);
}

bool is_name_char(wchar_t c) {
  return is_name_start(c) || c == '-' || c == '.' || in(c, '0', '9') || c == 0xB7 ||
         in(c, 0x300, 0x36F) || in(c, 0x203F, 0x2040);
}

}  // namespace

bool xml_is_name(const std::string& text) {
  std::wstring decoded;
  riro::llvm_convert_utf8_to_w(text, decoded);
  // The converter drops what is not well-formed; a name must survive whole.
  std::string again;
  riro::llvm_convert_w_to_utf8(decoded, again);
  // The bytes "a\xFF" decode to "a", which encodes back to one byte, so the comparison fails.
  // Empty text would compare equal, hence its own test, which also makes decoded[0] valid.
  if (decoded.empty() || again != text) return false;
  if (!is_name_start(decoded[0])) return false;
  for (const wchar_t c : decoded)
    if (!is_name_char(c)) return false;
  return true;
}

}  // namespace vopa
