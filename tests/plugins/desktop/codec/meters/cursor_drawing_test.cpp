/*
 * Draws small cursors into a 32-bit frame in two ways, copying the pixels picked by a bit mask and
 * blending by the source's fourth byte, and compares the result byte by byte. The tests fill a
 * frame with known values, draw into a rectangle and then walk the whole picture, so a stray write
 * outside the rectangle fails just like a wrong value inside it. Expected blends are integer
 * results worked by hand, rounding included. Empty rectangles must leave the frame as it was.
 */
#include "meters/cursor_drawing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A 32-bit image with a padded stride, every pixel's bytes (b0, b1, b2, b3)
// numbered from its position so that misplaced writes show.
struct image {
  static constexpr int width = 16, height = 6, stride = width * 4 + 8;
  // The 0xEE fill survives only in the 8 padding bytes that end a row. The largest pixel byte is 5
  // * 40 + 15 * 2 + 3 = 233, below 0xEE (238), so padding can't be mistaken for a pixel.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(stride * height, 0xEE);
  image() {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) at(x, y)[c] = static_cast<std::uint8_t>(y * 40 + x * 2 + c);
  }
  std::uint8_t* at(int x, int y) { return bytes.data() + y * stride + x * 4; }
  const std::uint8_t* at(int x, int y) const { return bytes.data() + y * stride + x * 4; }
};

TEST(cursor_drawing, masked_copy_takes_the_pixels_whose_bit_is_set) {
  image dst;
  const image original;
  // A 10 x 2 cursor: mask rows of 2 bytes, bit 7 first.
  const vopa_abi::Rect rect{3, 2, 10, 2};
  // Four bytes longer than ten pixels, so stepping the source by width * 4 would read row 1 from
  // the wrong place.
  constexpr int source_stride = 10 * 4 + 4;
  std::vector<std::uint8_t> source(source_stride * 2);
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<std::uint8_t>(200 + i % 50);
  // A mask row starts on a fresh byte, so 10 columns take 2 bytes and the last 6 bits are unused.
  // Columns 7 and 8 lie on both sides of a byte boundary.
  const std::uint8_t mask[] = {0b10100000, 0b01000000,   // columns 0, 2, 9
                               0b00000001, 0b10000000};  // columns 7, 8
  jorm::draw_masked(dst.bytes.data(), image::stride, rect, source.data(), source_stride, mask);

  auto copied = [&](int x, int y) {
    return (y == 0 && (x == 0 || x == 2 || x == 9)) || (y == 1 && (x == 7 || x == 8));
  };
  for (int y = 0; y < image::height; ++y)
    for (int x = 0; x < image::width; ++x) {
      const int cx = x - rect.left, cy = y - rect.top;
      const bool inside = cx >= 0 && cx < rect.width && cy >= 0 && cy < rect.height;
      const std::uint8_t* want = inside && copied(cx, cy)
                                     ? source.data() + cy * source_stride + cx * 4
                                     : original.at(x, y);
      for (int c = 0; c < 4; ++c) ASSERT_EQ(dst.at(x, y)[c], want[c]) << x << "," << y << "," << c;
    }
  // The stride padding is untouched.
  EXPECT_EQ(dst.bytes[image::width * 4], 0xEE);
}

TEST(cursor_drawing, blend_weighs_by_the_source_alpha_and_keeps_the_fourth_byte) {
  struct pixel_case {
    const char* name;
    std::uint8_t src[4];
    std::uint8_t dst[4];
    std::uint8_t expected[4];
  };
  // The weights add up to 255 but the shift divides by 256, so even full weight takes one off a
  // nonzero byte: 100 * 255 >> 8 = 99, and 1 becomes 0.
  const pixel_case cases[] = {
      // (s * 255 + d * 0) >> 8: 255 becomes 254.
      {"opaque", {255, 100, 0, 255}, {10, 20, 30, 77}, {254, 99, 0, 77}},
      // (d * 255) >> 8.
      {"transparent", {255, 255, 255, 0}, {255, 100, 1, 77}, {254, 99, 0, 77}},
      // (200 * 128 + 100 * 127) >> 8 = 149, (0 + 255 * 127) >> 8 = 126, (64 * 128 + 64 * 127) >> 8
      // = 63.
      {"half", {200, 0, 64, 128}, {100, 255, 64, 9}, {149, 126, 63, 9}},
  };
  for (const pixel_case& c : cases) {
    // Two rows of two pixels at (1, 1) in a 4 x 3 image; the rest untouched.
    constexpr int stride = 4 * 4;
    std::vector<std::uint8_t> dst(stride * 3, 0x55);
    std::vector<std::uint8_t> src(2 * 2 * 4);
    for (int p = 0; p < 4; ++p)
      for (int b = 0; b < 4; ++b) src[p * 4 + b] = c.src[b];
    for (int y = 1; y < 3; ++y)
      for (int x = 1; x < 3; ++x)
        for (int b = 0; b < 4; ++b) dst[y * stride + x * 4 + b] = c.dst[b];
    jorm::blend_over(dst.data(), stride, {1, 1, 2, 2}, src.data(), 2 * 4);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        for (int b = 0; b < 4; ++b) {
          // No upper check on y is needed, as the rectangle reaches the last row.
          const bool inside = x >= 1 && x < 3 && y >= 1;
          EXPECT_EQ(dst[y * stride + x * 4 + b], inside ? c.expected[b] : 0x55)
              << c.name << " " << x << "," << y << "," << b;
        }
  }
}

TEST(cursor_drawing, empty_rectangles_draw_nothing) {
  image dst;
  const std::vector<std::uint8_t> before = dst.bytes;
  const std::uint8_t source[4] = {1, 2, 3, 255};
  const std::uint8_t mask[1] = {0xFF};
  // One zero width and one negative height. The source pixel is opaque and its mask bit set, so a
  // single pixel drawn by mistake would change the frame.
  for (const vopa_abi::Rect& r : {vopa_abi::Rect{0, 0, 0, 1}, vopa_abi::Rect{0, 0, 1, -1}}) {
    jorm::draw_masked(dst.bytes.data(), image::stride, r, source, 4, mask);
    jorm::blend_over(dst.bytes.data(), image::stride, r, source, 4);
  }
  EXPECT_EQ(dst.bytes, before);
}

}  // namespace
