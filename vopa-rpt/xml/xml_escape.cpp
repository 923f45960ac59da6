/*
 * Makes UTF-8 input fit for XML in two passes: the first filters it by code point, the second
 * replaces markup characters and appends the result to the output. The public escape functions
 * only choose the output type and the mode.
 */
#include "xml/xml_escape.h"

#include "netbuf/netbuf.h"
#include "text/unicode.h"

namespace vopa {

namespace {

// Judges a whole code point, so the upper ranges need a wchar_t wider than 16 bits, as on Linux.
bool allowed(wchar_t c) {
  if (c == 0x9 || c == 0xA || c == 0xD || c == 0x85) return true;
  if (c >= 0x20 && c <= 0x7E) return true;
  if (c >= 0xA0 && c <= 0xD7FF) return true;
  if (c >= 0xE000 && c <= 0xFDCF) return true;
  if (c >= 0xFDE0 && c <= 0xFFFD) return true;
  // The mask drops the plane bits and bit 0, so U+1FFFE and U+1FFFF both give 0xFFFE and are
  // refused, while U+1FFFD gives 0xFFFC and passes.
  return c >= 0x10000 && c <= 0x10FFFF && (c & 0xFFFE) != 0xFFFE;
}

}  // namespace

std::string xml_allowed_chars(const char* utf8, std::size_t length) {
  std::wstring decoded;
  riro::llvm_convert_utf8_to_w(std::string(utf8, length), decoded);
  std::wstring kept;
  kept.reserve(decoded.size());
  for (const wchar_t c : decoded)
    if (allowed(c)) kept += c;
  std::string out;
  riro::llvm_convert_w_to_utf8(kept, out);
  return out;
}

template <class Out, xml_escape_mode mode>
void xml_escape_impl(Out& out, const char* utf8, std::size_t length) {
  const std::string kept = xml_allowed_chars(utf8, length);
  std::string escaped;
  escaped.reserve(kept.size());
  // Going byte by byte is enough, because in UTF-8 the bytes of a multi-byte character are all
  // 0x80 or above and cannot match the ASCII cases.
  for (const char c : kept) {
    switch (c) {
      // Existing references are not recognised, so input that is already escaped gets its
      // ampersand escaped again.
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"':
        if (mode == xml_escape_mode::attribute) escaped += "&quot;";
        else escaped += c;
        break;
      default: escaped += c; break;
    }
  }
  out.append(escaped);
}

// The template body is visible only here, so other sources can link just the combinations
// instantiated below; a new output type needs its own lines.
template void xml_escape_impl<std::string, xml_escape_mode::text>(std::string&, const char*,
                                                                  std::size_t);
template void xml_escape_impl<std::string, xml_escape_mode::attribute>(std::string&, const char*,
                                                                       std::size_t);
template void xml_escape_impl<netbuf, xml_escape_mode::text>(netbuf&, const char*, std::size_t);
template void xml_escape_impl<netbuf, xml_escape_mode::attribute>(netbuf&, const char*,
                                                                  std::size_t);

void escape_xml_text(std::string& out, const char* utf8, std::size_t length) {
  xml_escape_impl<std::string, xml_escape_mode::text>(out, utf8, length);
}

void escape_xml_text(netbuf& out, const char* utf8, std::size_t length) {
  xml_escape_impl<netbuf, xml_escape_mode::text>(out, utf8, length);
}

void escape_xml_attribute(std::string& out, const char* utf8, std::size_t length) {
  xml_escape_impl<std::string, xml_escape_mode::attribute>(out, utf8, length);
}

void escape_xml_attribute(netbuf& out, const char* utf8, std::size_t length) {
  xml_escape_impl<netbuf, xml_escape_mode::attribute>(out, utf8, length);
}

}  // namespace vopa
