#pragma once

#include <cstddef>
#include <cstdint>

#include "image/rect.h"

// Drawing a cursor image into a 32-bit image. The destination pixel of the
// rectangle's top-left corner is at base + top * stride + left * 4; the
// source holds the rectangle's pixels from its first row on. Strides are in
// bytes. A rectangle without pixels draws nothing.
namespace jorm {

// Copies the source pixels whose mask bit is set: bit 7 - x % 8 of byte x / 8
// of the mask row, each row (width + 7) / 8 bytes.
void draw_masked(std::uint8_t* base, std::ptrdiff_t stride, const vopa_abi::Rect& rect,
                 const std::uint8_t* source, std::ptrdiff_t source_stride,
                 const std::uint8_t* mask);

// Blends the source over the destination by the source's fourth byte a: each
// of the first three bytes becomes (source * a + destination * (255 - a)) >> 8;
// the destination's fourth byte stays.
void blend_over(std::uint8_t* base, std::ptrdiff_t stride, const vopa_abi::Rect& rect,
                const std::uint8_t* source, std::ptrdiff_t source_stride);

}  // namespace jorm
