/*
 * Converts the whole UTF-8 text to wide characters and returns the first one, or 0 if none
 * results.
 */
#include "decoder/event_text.h"

#include <string>

#include "text/unicode.h"

namespace jorm {

std::uint32_t first_character(const char* text) {
  if (text == nullptr || *text == 0) return 0;
  std::wstring wide;
  riro::llvm_convert_utf8_to_w(text, wide);
  return wide.empty() ? 0 : static_cast<std::uint32_t>(wide[0]);
}

}  // namespace jorm
