#pragma once

#include <cstddef>
#include <cstdint>

#include "netbuf/netbuf.h"

// Fuzz input cut into pieces of 1, 2, 3, ... bytes in turn (the last one
// shorter when the bytes run out), so that readers meet values cut at every
// kind of boundary, and incremental readers can be checked against a
// reading of the whole.
namespace qor::fuzz {

// Calls piece(start, length) for each piece, in order.
template <class Piece>
void for_each_piece(const uint8_t* data, std::size_t size, Piece piece) {
  for (std::size_t at = 0, length = 1; at < size; at += length, ++length) {
    piece(data + at, length < size - at ? length : size - at);
  }
}

// The bytes as a netbuf with one chunk per piece. The chunks refer to the
// caller's memory, which must outlive the buffer and every buffer that
// shares its chunks.
vopa::netbuf chunked_netbuf(const uint8_t* data, std::size_t size);

}  // namespace qor::fuzz
