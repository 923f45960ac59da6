#pragma once

#include <cstdint>
#include <span>

#include "image/rect.h"
#include "trackers/mouse_tracker.h"

namespace jorm {

// The cursor sent when a captured one shows nothing: an arrow with its tip
// at the top-left pixel.
constexpr std::int32_t builtin_cursor_width = 12;
constexpr std::int32_t builtin_cursor_height = 19;
std::span<const unsigned char> builtin_cursor_pixels();

// Prepares a captured cursor image for sending: pixels with alpha below 51
// become all zero, the others opaque (with premultiply, each colour byte
// becomes colour x alpha >> 8 first); the image is cropped to the box of its
// visible pixels and the hotspot pixel, the hotspot moved with the crop, and
// the mask rebuilt from the pixels that are not all zero. An image without a
// visible pixel becomes the built-in arrow, marked transparent. Throws
// vopa::exception::function("normalize_cursor") when the pixels are fewer
// than the size needs.
void normalize_cursor(cursor_record& cursor, bool premultiply);

// Clears the alpha byte of every pixel of a received cursor image whose mask
// bit is 0. Throws vopa::exception::function("apply_cursor_mask") when the
// size is negative or either buffer is shorter than the size needs.
void apply_cursor_mask(vopa_abi::Size size, std::span<unsigned char> pixels,
                       std::span<const unsigned char> mask);

}  // namespace jorm
