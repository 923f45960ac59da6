/*
 * Draws a cursor image onto 32-bit pixels in place, row by row, either through a one-bit mask or
 * by the source's fourth byte, with both ways taking their start address from first_pixel.
 */
#include "meters/cursor_drawing.h"

#include <cstring>

namespace jorm {
namespace {

std::uint8_t* first_pixel(std::uint8_t* base, std::ptrdiff_t stride, const vopa_abi::Rect& rect) {
  // Both factors are widened before they are multiplied, so the offset is not computed in 32 bits.
  return base + static_cast<std::ptrdiff_t>(rect.top) * stride +
         static_cast<std::ptrdiff_t>(rect.left) * 4;
}

}  // namespace

void draw_masked(std::uint8_t* base, std::ptrdiff_t stride, const vopa_abi::Rect& rect,
                 const std::uint8_t* source, std::ptrdiff_t source_stride,
                 const std::uint8_t* mask) {
  if (rect.width <= 0 || rect.height <= 0) return;
  const std::ptrdiff_t mask_stride = (static_cast<std::ptrdiff_t>(rect.width) + 7) / 8;
  std::uint8_t* row = first_pixel(base, stride, rect);
  for (std::int32_t y = 0; y < rect.height; ++y) {
    // The high bit of a mask byte is the leftmost pixel: x = 10 tests 0x20 of byte 1.
    for (std::int32_t x = 0; x < rect.width; ++x)
      if (mask[x / 8] & (0x80u >> (x % 8))) std::memcpy(row + x * 4, source + x * 4, 4);
    row += stride;
    source += source_stride;
    mask += mask_stride;
  }
}

void blend_over(std::uint8_t* base, std::ptrdiff_t stride, const vopa_abi::Rect& rect,
                const std::uint8_t* source, std::ptrdiff_t source_stride) {
  if (rect.width <= 0 || rect.height <= 0) return;
  std::uint8_t* row = first_pixel(base, stride, rect);
  for (std::int32_t y = 0; y < rect.height; ++y) {
    std::uint8_t* d = row;
    const std::uint8_t* s = source;
    for (std::int32_t x = 0; x < rect.width; ++x, d += 4, s += 4) {
      const unsigned a = s[3];
      // The sum is at most 255 * 255 = 65025, so the shifted value fits a byte; source 200 over
      // 100 with a = 128 gives 38300 >> 8 = 149.
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<std::uint8_t>((s[c] * a + d[c] * (255 - a)) >> 8);
    }
    row += stride;
    source += source_stride;
  }
}

}  // namespace jorm
