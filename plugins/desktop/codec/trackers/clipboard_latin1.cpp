/*
 * Converts clipboard text between UTF-8 and one byte per character, building a new string and
 * swapping it in.
 */
#include "trackers/clipboard_latin1.h"

#include "core/log_switches.h"
#include "log/fmt_dbg.h"
#include "text/hex.h"
#include "text/unicode.h"

namespace jorm {

void clipboard_to_latin1(std::string& text, bool peer_accepts_unicode) {
  if (peer_accepts_unicode) return;
  const std::wstring wide = riro::to_wide(riro::RIRO_CP_UTF8, text);
  std::string latin1;
  latin1.reserve(wide.size());
  // Characters above U+00FF are altered, not dropped: U+20AC becomes 0xAC.
  for (wchar_t c : wide) latin1.push_back(static_cast<char>(static_cast<std::uint32_t>(c) & 0xff));
  text.swap(latin1);
}

void clipboard_from_latin1(std::string& text, bool peer_accepts_unicode) {
  if (peer_accepts_unicode) return;
  if (log_on(log_encoder))
    vopa::fmt_dbg("clipboard_driver").fmt_verbose("converting from latin1:%1%", riro::hexcode(text));
  std::string utf8;
  utf8.reserve(text.size() * 2);
  for (char byte : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the ASCII test below.
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else {
      // 0xE9 becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      utf8.push_back(static_cast<char>(0xc0 | c >> 6));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  text.swap(utf8);
}

}  // namespace jorm
