#pragma once

#include <cstdint>

// The flags byte that opens the payload of a JPG rectangle: bits 0-1 say
// how the first header piece (SOI up to the first DHT) comes, bits 2-3 the
// same for the second (the Huffman tables up to the SOS); the scan data
// always follows.
namespace jorm::jpg_payload {

enum piece_mode : std::uint8_t {
  // The receiver uses the piece it cached earlier.
  use_cached = 0,
  // A piece for this rectangle only.
  single = 1,
  // A new piece that replaces the cached one.
  cache = 2,
  // The cached first piece with a new header offset.
  cached_new_offset = 3,
};

constexpr std::uint8_t flags(piece_mode first, piece_mode second) {
  return static_cast<std::uint8_t>(first | second << 2);
}
constexpr piece_mode first_mode(std::uint8_t flags) { return piece_mode(flags & 3); }
constexpr piece_mode second_mode(std::uint8_t flags) { return piece_mode(flags >> 2 & 3); }

constexpr std::int32_t encoding = 19;

}  // namespace jorm::jpg_payload
