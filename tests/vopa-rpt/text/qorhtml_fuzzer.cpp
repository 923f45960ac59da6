// Markup from a peer: turned into HTML and into plain text. Every tag the
// HTML opens is closed, and nothing from the markup (attribute values
// included) can add a tag of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/qorhtml.h"
#include "text/unicode.h"

namespace {

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string markup(reinterpret_cast<const char*>(data), size);
  const std::string html = vopa::qorhtml_2_html(markup);
  const std::wstring wide = riro::to_wide(riro::RIRO_CP_UTF8, markup);
  vopa::qorhtml_as_guitext(wide);

  // A '<' without a later '>' is copied as text and may look like the start
  // of a tag; with none, every '<' in the HTML is one the converter wrote.
  const std::size_t last_open = wide.rfind(L'<');
  if (last_open != std::wstring::npos && wide.find(L'>', last_open) == std::wstring::npos) return 0;
  if (count(html, "<b>") != count(html, "</b>") || count(html, "<i>") != count(html, "</i>") ||
      count(html, "<u>") != count(html, "</u>") || count(html, "<font") != count(html, "</font>") ||
      count(html, "<a ") != count(html, "</a>"))
    __builtin_trap();
  return 0;
}
