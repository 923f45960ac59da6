/*
 * Prepares captured cursor images for sending and applies the mask of received ones.
 * `normalize_cursor` makes one pass that blanks a pixel or makes it opaque and grows the visible
 * box, then crops to that box or puts in the built-in arrow, and last derives the mask from the
 * final pixels. Both directions use the same mask layout, one bit per pixel with the high bit
 * first and rows padded to whole bytes. The arrow's pixels are built at compile time from text
 * rows.
 */
#include "trackers/cursor_image.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/exception.h"

namespace jorm {

namespace {

constexpr std::uint64_t pixel_bytes = 4;
// Pixels whose alpha is below this are dropped; all others become opaque.
constexpr unsigned visible_alpha = 51;

// '#' black, 'o' white, ' ' transparent.
constexpr const char* arrow_rows[builtin_cursor_height] = {
    "#           ",
    "##          ",
    "#o#         ",
    "#oo#        ",
    "#ooo#       ",
    "#oooo#      ",
    "#ooooo#     ",
    "#oooooo#    ",
    "#ooooooo#   ",
    "#oooooooo#  ",
    "#ooooooooo# ",
    "#oooooo#####",
    "#ooo#oo#    ",
    "#oo##oo#    ",
    "#o#  #oo#   ",
    "##   #oo#   ",
    "#     #oo#  ",
    "      #oo#  ",
    "       ##   ",
};

constexpr std::size_t arrow_bytes = builtin_cursor_width * builtin_cursor_height * pixel_bytes;

constexpr std::array<unsigned char, arrow_bytes> make_arrow() {
  std::array<unsigned char, arrow_bytes> pixels{};
  for (std::size_t y = 0; y < builtin_cursor_height; ++y) {
    for (std::size_t x = 0; x < builtin_cursor_width; ++x) {
      // Whatever is neither 'o' nor a space comes out opaque black, even the terminator of a row
      // that is one character short, so rows must be exactly `builtin_cursor_width` long.
      const char c = arrow_rows[y][x];
      const std::size_t at = (y * builtin_cursor_width + x) * pixel_bytes;
      const unsigned char colour = c == 'o' ? 0xff : 0x00;
      pixels[at] = pixels[at + 1] = pixels[at + 2] = colour;
      pixels[at + 3] = c == ' ' ? 0x00 : 0xff;
    }
  }
  return pixels;
}

constexpr std::array<unsigned char, arrow_bytes> arrow = make_arrow();

// Rounds up to whole bytes: a width of 12 gives 19 / 8 = 2.
std::uint64_t mask_stride(std::int32_t width) { return (static_cast<std::uint64_t>(width) + 7) / 8; }

// Rebuilds the mask: a bit for every pixel that is not all zero.
void rebuild_mask(cursor_record& c) {
  // The size is positive here, since `normalize_cursor` has by now either found a visible pixel or
  // put in the arrow; the casts to unsigned rely on that.
  const std::uint64_t stride = mask_stride(c.width);
  c.mask.resize(stride * static_cast<std::uint64_t>(c.height));
  if (c.mask.size() != 0) std::memset(c.mask.data(), 0, c.mask.size());
  const unsigned char* p = c.pixels.data();
  for (std::int32_t y = 0; y < c.height; ++y) {
    unsigned char* row = c.mask.data() + stride * static_cast<std::uint64_t>(y);
    // Pixel 10 of a row is bit 0x80 >> 2 = 0x20 of byte 1. Bits are only ever set here, which is
    // why the mask is zeroed first.
    for (std::int32_t x = 0; x < c.width; ++x, p += pixel_bytes)
      if ((p[0] | p[1] | p[2] | p[3]) != 0) row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
  }
}

// Leaves the transparent flag alone, so it still tells that the captured image showed nothing.
void use_builtin_arrow(cursor_record& c) {
  c.hotspot_x = 0;
  c.hotspot_y = 0;
  c.width = builtin_cursor_width;
  c.height = builtin_cursor_height;
  c.pixels.resize(arrow.size());
  std::memcpy(c.pixels.data(), arrow.data(), arrow.size());
}

}  // namespace

std::span<const unsigned char> builtin_cursor_pixels() { return arrow; }

void normalize_cursor(cursor_record& c, bool premultiply) {
  // A record still at -1 x -1 counts as 0 x 0: it needs no pixels, skips the loops and ends up as
  // the arrow.
  const std::int32_t width = std::max(c.width, 0);
  const std::int32_t height = std::max(c.height, 0);
  const std::uint64_t stride = static_cast<std::uint64_t>(width) * pixel_bytes;
  if (c.pixels.size() < stride * static_cast<std::uint64_t>(height))
    throw vopa::exception::function("normalize_cursor");

  // The box starts as the hotspot pixel, as far as that lies in the image:
  // the crop below must never reach outside it.
  std::int32_t left = std::clamp(c.hotspot_x, 0, std::max(width - 1, 0));
  // The inner max keeps the upper bound at 0 for an empty image, as std::clamp needs bounds in
  // order. A hotspot at row 40 of a 32-row image starts the box at row 31.
  std::int32_t top = std::clamp(c.hotspot_y, 0, std::max(height - 1, 0));
  std::int32_t right = left;
  std::int32_t bottom = top;
  c.transparent = true;

  unsigned char* p = c.pixels.data();
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x, p += pixel_bytes) {
      const unsigned alpha = p[3];
      if (alpha < visible_alpha) {
        // The colour bytes must go too, because `rebuild_mask` counts a pixel with any nonzero
        // byte as visible.
        std::memset(p, 0, pixel_bytes);
        continue;
      }
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      c.transparent = false;
      // Colour 200 at alpha 128 becomes 25600 >> 8 = 100. The shift divides by 256, so 255 at
      // alpha 255 becomes 254.
      if (premultiply)
        for (int i = 0; i < 3; ++i) p[i] = static_cast<unsigned char>(p[i] * alpha >> 8);
      p[3] = 0xff;
    }
  }

  if (c.transparent) {
    use_builtin_arrow(c);
  } else {
    // Both edges belong to the box: columns 3 to 10 make 8. A box as large as the image has left
    // and top at 0, so nothing needs copying or moving.
    const std::int32_t box_width = right - left + 1;
    const std::int32_t box_height = bottom - top + 1;
    if (box_width != width || box_height != height) {
      const std::uint64_t box_stride = static_cast<std::uint64_t>(box_width) * pixel_bytes;
      mem_buf cropped(box_stride * static_cast<std::uint64_t>(box_height));
      for (std::int32_t y = 0; y < box_height; ++y)
        std::memcpy(cropped.data() + box_stride * static_cast<std::uint64_t>(y),
                    c.pixels.data() + stride * static_cast<std::uint64_t>(top + y) +
                        static_cast<std::uint64_t>(left) * pixel_bytes,
                    box_stride);
      c.pixels.swap(cropped);
      c.width = box_width;
      c.height = box_height;
    }
    // With visible columns 10 to 20 and the hotspot at 5, the box starts at 5 and the hotspot
    // becomes 0. A hotspot outside the image stays outside the crop.
    c.hotspot_x -= left;
    c.hotspot_y -= top;
  }
  // Has to follow the crop or the arrow, as both can change the size and the pixels.
  rebuild_mask(c);
}

void apply_cursor_mask(vopa_abi::Size size, std::span<unsigned char> pixels,
                       std::span<const unsigned char> mask) {
  // Must precede the casts, which would turn a negative size into a huge one.
  if (size.width < 0 || size.height < 0) throw vopa::exception::function("apply_cursor_mask");
  const std::uint64_t w = static_cast<std::uint64_t>(size.width);
  const std::uint64_t h = static_cast<std::uint64_t>(size.height);
  const std::uint64_t stride = mask_stride(size.width);
  // Even 2^31 - 1 pixels each way need just under 2^64 bytes, so the product cannot wrap and slip
  // past the check.
  if (pixels.size() < w * h * pixel_bytes || mask.size() < stride * h)
    throw vopa::exception::function("apply_cursor_mask");
  // A pixel whose bit is 0 keeps its colour bytes, and one whose bit is 1 keeps the alpha it came
  // with.
  for (std::uint64_t y = 0; y < h; ++y) {
    const unsigned char* row = mask.data() + y * stride;
    unsigned char* p = pixels.data() + y * w * pixel_bytes;
    for (std::uint64_t x = 0; x < w; ++x, p += pixel_bytes)
      if ((row[x / 8] & (0x80 >> (x % 8))) == 0) p[3] = 0;
  }
}

}  // namespace jorm
