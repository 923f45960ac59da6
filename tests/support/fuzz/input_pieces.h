#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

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

// An incremental reader run on the bytes twice, once whole and once as they
// arrive piece by piece: take(buffer, outcome) consumes what it can from the
// front of buffer into outcome and returns false once the reader gives up.
// Each outcome's `left` gets the bytes the reader left unread, unless it
// gave up. The two outcomes must be equal for a reader that does not care
// how its input was cut.
template <class Outcome, class Take>
std::pair<Outcome, Outcome> whole_and_in_pieces(const uint8_t* data, std::size_t size, Take take) {
  std::pair<Outcome, Outcome> result;
  std::string buffer(reinterpret_cast<const char*>(data), size);
  if (take(buffer, result.first)) result.first.left = buffer;

  std::string arriving;
  bool going = true;
  for_each_piece(data, size, [&](const uint8_t* piece, std::size_t length) {
    if (!going) return;
    arriving.append(reinterpret_cast<const char*>(piece), length);
    going = take(arriving, result.second);
  });
  if (going) result.second.left = arriving;
  return result;
}

// The bytes as a netbuf with one chunk per piece. The chunks refer to the
// caller's memory, which must outlive the buffer and every buffer that
// shares its chunks.
vopa::netbuf chunked_netbuf(const uint8_t* data, std::size_t size);

}  // namespace qor::fuzz
