/*
 * Turns raw dialog text into its stored form in three passes: backslashes, then trimming, then
 * entities.
 */
#include "dialog/dialog_text.h"

#include "base/tokens.h"

namespace qor_tesna {

std::string decode_dialog_text(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      text += raw[i];
    } else if (i + 1 < raw.size()) {
      // The increment also steps over the kept character, so the second of two backslashes stays.
      text += raw[++i];
    }
  }
  ::trim(&text);
  ::replace_all(text, "&amp;", "&");
  ::replace_all(text, "&quot;", "\"");
  ::replace_all(text, "&#39;", "'");
  ::replace_all(text, "&apos;", "'");
  ::replace_all(text, "&lt;", "<");
  ::replace_all(text, "&gt;", ">");
  return text;
}

}  // namespace qor_tesna
