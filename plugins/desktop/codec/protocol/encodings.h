#pragma once

#include <cstdint>

namespace jorm {

// Encoding numbers of rectangle headers and SetEncodings lists. Pseudo
// encodings are negative and travel as their 32-bit two's complement.
enum encoding : std::int32_t {
  enc_raw = 0,
  enc_copy_rect = 1,
  enc_hextile = 5,
  enc_zrle = 16,
  enc_jpg = 19,
  enc_back_buffer = 123,
  enc_x_cursor = -240,
  enc_cursor = -239,
  enc_cursor_pos = -238,
  enc_desktop_size = -223,
  enc_focus_rect = -207,
  enc_unicode_keys_alt = -191,  // accepted by a client as UnicodeKeys
  enc_pixel_format = -175,
  enc_unicode_keys = -159,
  enc_update_options = -143,
  enc_unicode_clipboard = -142,
  enc_accept_encodings = -140,
};

}  // namespace jorm
