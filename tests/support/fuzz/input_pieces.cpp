/*
 * Builds a netbuf by appending each piece that for_each_piece cuts: five bytes become chunks of 1,
 * 2 and 2.
 */
#include "support/fuzz/input_pieces.h"

namespace qor::fuzz {

vopa::netbuf chunked_netbuf(const uint8_t* data, std::size_t size) {
  vopa::netbuf buffer;
  for_each_piece(data, size, [&](const uint8_t* piece, std::size_t length) {
    buffer.append_raw_static(reinterpret_cast<const char*>(piece), static_cast<int>(length), false);
  });
  return buffer;
}

}  // namespace qor::fuzz
