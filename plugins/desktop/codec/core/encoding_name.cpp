/*
 * Turns an encoding number into text for people to read, falling back to hexadecimal for numbers
 * outside its list.
 */
#include "core/encoding_name.h"

#include <cstdio>

namespace jorm {

std::string encoding_name(std::int32_t encoding) {
  switch (encoding) {
    case 0: return "Raw";
    case 1: return "CopyRect";
    case 5: return "Hextile";
    case 16: return "ZRLE";
    case 19: return "JPG";
    case 123: return "BackBuffer";
    case -240: return "XCursor";
    case -239: return "Cursor";
    case -238: return "CursorPos";
    case -223: return "DesktopSize";
    case -207: return "FocusRect";
    case -175: return "PixelFormat";
    case -159: return "UnicodeKeys";
    case -143: return "UpdateOptions";
    case -142: return "UnicodeClipboard";
    case -140: return "AcceptEncodings";
    default: break;
  }
  // Eight hexadecimal digits and the terminator, the longest a 32-bit value needs. Nothing is
  // padded: 17 gives "11", -2 gives "fffffffe".
  char text[9];
  std::snprintf(text, sizeof text, "%x", static_cast<std::uint32_t>(encoding));
  return text;
}

}  // namespace jorm
