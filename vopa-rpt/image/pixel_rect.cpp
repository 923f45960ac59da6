/*
 * Copies and fills rectangles of 4-byte pixels directly in caller-owned memory. Each operation
 * first drops rectangles without area, then walks the rows, finding every row's address from base,
 * stride and position. Whole rows are moved at once, while a fill writes pixel by pixel.
 */
#include "image/pixel_rect.h"

#include <cstddef>
#include <cstring>

namespace vopa::graph {
namespace {

constexpr std::ptrdiff_t pixel_bytes = 4;

template <class Byte>
Byte* pixel_at(Byte* image, int stride, std::ptrdiff_t x, std::ptrdiff_t y) {
  // The stride counts bytes and x counts pixels: x 3, y 2 and stride 40 give offset 80 + 12 = 92.
  return image + y * stride + x * pixel_bytes;
}

bool has_area(const vopa_abi::Rect& r) { return r.width > 0 && r.height > 0; }

}  // namespace

void image_rect_4(unsigned char* dst, const int& dst_stride, const vopa_abi::Rect& r,
                  const unsigned char* src, const int& src_stride) {
  // Must come before the cast below, where a negative width would become a huge byte count.
  if (!has_area(r)) return;
  const std::size_t row_bytes = static_cast<std::size_t>(r.width) * pixel_bytes;
  for (int row = 0; row < r.height; ++row)
    std::memcpy(pixel_at(dst, dst_stride, r.left, static_cast<std::ptrdiff_t>(r.top) + row),
                pixel_at(src, src_stride, 0, row), row_bytes);
}

void fill_rect_4(unsigned char* dst, const int& stride, const vopa_abi::Rect& r,
                 const unsigned int& pixel) {
  if (!has_area(r)) return;
  for (int row = 0; row < r.height; ++row) {
    unsigned char* p = pixel_at(dst, stride, r.left, static_cast<std::ptrdiff_t>(r.top) + row);
    for (int column = 0; column < r.width; ++column, p += pixel_bytes)
      std::memcpy(p, &pixel, pixel_bytes);
  }
}

void copy_rect_4(unsigned char* dst, const int& dst_stride, unsigned char* src,
                 const int& src_stride, const vopa_abi::Rect& r, const vopa_abi::Point& from) {
  if (!has_area(r)) return;
  const std::size_t row_bytes = static_cast<std::size_t>(r.width) * pixel_bytes;
  // Within one image a block moving down is copied from its bottom row up,
  // so no source row is overwritten before it has been copied; memmove
  // handles the overlap inside a row.
  const bool bottom_first = dst == src && from.y < r.top;
  // Moving 3 rows from y 0 to y 1 in one image copies row 2 to 3, then 1 to 2, then 0 to 1.
  for (int i = 0; i < r.height; ++i) {
    const int row = bottom_first ? r.height - 1 - i : i;
    std::memmove(pixel_at(dst, dst_stride, r.left, static_cast<std::ptrdiff_t>(r.top) + row),
                 pixel_at(src, src_stride, from.x, static_cast<std::ptrdiff_t>(from.y) + row),
                 row_bytes);
  }
}

}  // namespace vopa::graph
