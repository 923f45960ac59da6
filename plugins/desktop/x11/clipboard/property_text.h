#pragma once

#include <xcb/xproto.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "clipboard/clipboard_text.h"

namespace x11 {

// The text of a selection as its owner hands it over in a property: whole,
// or piece by piece in an INCR transfer. Values of the type STRING are
// Latin-1 and become UTF-8, values of the type UTF8_STRING are taken as
// they are; any other type or a format other than 8 holds no text. At most
// `limit` bytes are kept; the rest of a transfer is read and dropped.
class property_text {
 public:
  property_text(xcb_atom_t utf8_string, std::size_t limit = max_clipboard_bytes)
      : m_utf8_string(utf8_string), m_limit(limit) {}

  // One value as the owner stored it.
  void add(xcb_atom_t type, uint8_t format, const uint8_t* data, std::size_t length);
  // The text so far, cut to the limit at a character boundary.
  std::string text() const;

 private:
  const xcb_atom_t m_utf8_string;
  const std::size_t m_limit;
  // One byte past the limit is kept to tell where the cut may fall.
  std::string m_bytes;
};

}  // namespace x11
