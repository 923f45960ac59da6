/*
 * Checks how a captured cursor is made ready for use and how a one-bit mask is applied to cursor
 * pixels. Tests paint an image, copy it into a cursor_record and let normalize_cursor change that
 * record in place: faint pixels go, the rest is cropped and a matching mask is built.
 * apply_cursor_mask works the other way, from a mask to the alpha bytes. Both refuse buffers too
 * short for the stated size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/exception_text.h"
#include "trackers/cursor_image.h"

namespace {

// A cursor image in the making: every pixel transparent until painted.
struct image {
  int width;
  int height;
  // Four bytes per pixel in the order r, g, b, a, row after row without padding.
  std::vector<unsigned char> pixels;

  // Sizes must not be negative, since the cast would turn them into huge counts. Zero gives an
  // empty image.
  image(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, 0) {}

  // No bounds check: x and y must lie inside the image.
  unsigned char* at(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
  void paint(int x, int y, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    unsigned char* p = at(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  }
  // A colour that names the pixel, opaque.
  void paint_marked(int x, int y) {
    // Coordinates are stored as bytes, so marks are distinct only in images up to 256 by 256. A
    // cropped pixel thereby tells where it came from.
    paint(x, y, static_cast<unsigned char>(x), static_cast<unsigned char>(y), 0x77, 0xff);
  }

  jorm::cursor_record record(int hotspot_x, int hotspot_y) const {
    jorm::cursor_record c;
    c.hotspot_x = hotspot_x;
    c.hotspot_y = hotspot_y;
    c.width = width;
    c.height = height;
    c.pixels.resize(pixels.size());
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    if (!pixels.empty()) std::memcpy(c.pixels.data(), pixels.data(), pixels.size());
    return c;
  }
};

// Rows are found by the record's current width, so after a crop x and y count from the crop's
// corner.
const unsigned char* pixel(const jorm::cursor_record& c, int x, int y) {
  return c.pixels.data() + (static_cast<std::size_t>(y) * c.width + x) * 4;
}

// Rows start on a byte boundary and the leftmost pixel is the top bit. At width 9 a row takes 2
// bytes, and x = 8 is bit 0x80 of the second.
bool mask_bit(const jorm::cursor_record& c, int x, int y) {
  const std::size_t stride = (static_cast<std::size_t>(c.width) + 7) / 8;
  return (c.mask.data()[y * stride + x / 8] & (0x80 >> (x % 8))) != 0;
}

// The mask has one bit per pixel that is not all zero, and nothing else.
void expect_mask_matches_pixels(const jorm::cursor_record& c) {
  // The size must hold before the loops index the mask. A failed ASSERT leaves this helper but not
  // the test that called it.
  ASSERT_EQ(c.mask.size(), static_cast<std::uint64_t>((c.width + 7) / 8) * c.height);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const unsigned char* p = pixel(c, x, y);
      EXPECT_EQ(mask_bit(c, x, y), (p[0] | p[1] | p[2] | p[3]) != 0) << x << "," << y;
    }
  // Padding bits of each row stay clear.
  const int stride = (c.width + 7) / 8;
  for (int y = 0; y < c.height; ++y)
    for (int x = c.width; x < stride * 8; ++x)
      EXPECT_EQ(c.mask.data()[y * stride + x / 8] & (0x80 >> (x % 8)), 0) << x << "," << y;
}

TEST(NormalizeCursor, NothingVisibleBecomesTheBuiltInArrow) {
  const struct {
    const char* name;
    int width;
    int height;
    int alpha;
  } cases[] = {
      {"all alpha 50", 16, 16, 50},
      {"all clear", 8, 3, 0},
      {"no cursor yet", -1, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The -1 size is clamped to 0 for the image, then put back into the record below.
    image img(std::max(c.width, 0), std::max(c.height, 0));
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) img.paint(x, y, 200, 100, 50, c.alpha);
    jorm::cursor_record r = img.record(3, 4);
    r.width = c.width;
    r.height = c.height;
    jorm::normalize_cursor(r, false);
    EXPECT_TRUE(r.transparent);
    EXPECT_EQ(r.hotspot_x, 0);
    EXPECT_EQ(r.hotspot_y, 0);
    EXPECT_EQ(r.width, 12);
    EXPECT_EQ(r.height, 19);
    // 12 x 19 x 4 = 912 bytes, asserted first so that memcmp stays inside the buffer.
    ASSERT_EQ(r.pixels.size(), 912u);
    EXPECT_EQ(std::memcmp(r.pixels.data(), jorm::builtin_cursor_pixels().data(), 912), 0);
    expect_mask_matches_pixels(r);
  }
  // The arrow's tip is its top-left pixel, and it is opaque there.
  EXPECT_EQ(jorm::builtin_cursor_pixels()[3], 0xff);
}

// The crop spans the visible pixels and the hotspot, the latter clamped to the image for this
// purpose. Hotspot 40,-3 counts as 31,0, so columns 4 to 31 give width 28 and rows 0 to 20 height
// 21. The new hotspot is the unclamped one minus the corner: 40 - 4 = 36 and -3 - 0 = -3.
TEST(NormalizeCursor, CropsToTheVisiblePixelsAndTheHotspot) {
  const struct {
    const char* name;
    int hotspot_x, hotspot_y;
    int width, height;
    int left, top;  // the crop's corner in the captured image
    int new_hotspot_x, new_hotspot_y;
  } cases[] = {
      {"hotspot at the corner", 0, 0, 10, 21, 0, 0, 0, 0},
      {"hotspot inside", 5, 5, 6, 19, 4, 2, 1, 3},
      {"hotspot right of the pixels", 20, 10, 17, 19, 4, 2, 16, 8},
      {"hotspot outside the image", 40, -3, 28, 21, 4, 0, 36, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    image img(32, 32);
    // Visible pixels occupy columns 4 to 9 and rows 2 to 20; faint ones
    // elsewhere do not count.
    for (int y = 2; y <= 20; ++y)
      for (int x = 4; x <= 9; ++x) img.paint_marked(x, y);
    // Alpha 50 is just too faint. If it counted, the crop would reach column 30 and row 30.
    img.paint(30, 30, 9, 9, 9, 50);
    jorm::cursor_record r = img.record(c.hotspot_x, c.hotspot_y);
    jorm::normalize_cursor(r, false);
    EXPECT_FALSE(r.transparent);
    ASSERT_EQ(r.width, c.width);
    ASSERT_EQ(r.height, c.height);
    EXPECT_EQ(r.hotspot_x, c.new_hotspot_x);
    EXPECT_EQ(r.hotspot_y, c.new_hotspot_y);
    ASSERT_EQ(r.pixels.size(), static_cast<std::uint64_t>(c.width) * c.height * 4);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        // Maps the cropped position back to the captured image, whose coordinates the marks hold.
        const int sx = x + c.left, sy = y + c.top;
        const bool visible = sx >= 4 && sx <= 9 && sy >= 2 && sy <= 20;
        const std::string expected =
            visible ? std::string{static_cast<char>(sx), static_cast<char>(sy), '\x77', '\xff'}
                    : std::string(4, '\0');
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(pixel(r, x, y)), 4), expected)
            << x << "," << y;
      }
    expect_mask_matches_pixels(r);
  }
}

TEST(NormalizeCursor, WholeImageVisibleStaysAsItIs) {
  image img(9, 2);  // a mask row of two bytes
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) img.paint_marked(x, y);
  img.paint(4, 1, 1, 2, 3, 20);  // a hole
  jorm::cursor_record r = img.record(8, 1);
  // Taken before the call, to show that an image needing no crop keeps its buffer and is edited in
  // place.
  const unsigned char* block = r.pixels.data();
  jorm::normalize_cursor(r, false);
  EXPECT_EQ(r.pixels.data(), block);
  EXPECT_EQ(r.width, 9);
  EXPECT_EQ(r.height, 2);
  EXPECT_EQ(r.hotspot_x, 8);
  EXPECT_EQ(r.hotspot_y, 1);
  // The hole inside the image was zeroed, so its mask bit is clear although nothing was cropped.
  EXPECT_FALSE(mask_bit(r, 4, 1));
  EXPECT_TRUE(mask_bit(r, 8, 1));
  expect_mask_matches_pixels(r);
}

// Colours are multiplied by the old alpha before it becomes 255: 200 x 51 >> 8 = 39. The shift
// divides by 256, so even at full alpha 255 turns into 65025 >> 8 = 254.
TEST(NormalizeCursor, AlphaThresholdAndPremultiply) {
  const struct {
    const char* name;
    unsigned char alpha;
    bool premultiply;
    unsigned char r, g, b, a;  // the pixel afterwards
  } cases[] = {
      {"alpha 50 is dropped", 50, false, 0, 0, 0, 0},
      {"alpha 51 becomes opaque", 51, false, 200, 100, 255, 255},
      {"alpha 51 premultiplied", 51, true, 200 * 51 >> 8, 100 * 51 >> 8, 255 * 51 >> 8, 255},
      {"alpha 255 premultiplied", 255, true, 200 * 255 >> 8, 100 * 255 >> 8, 254, 255},
      {"alpha 50 premultiplied is dropped", 50, true, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    image img(2, 1);
    img.paint(0, 0, 1, 1, 1, 255);  // keeps the image from becoming the arrow
    img.paint(1, 0, 200, 100, 255, c.alpha);
    jorm::cursor_record r = img.record(0, 0);
    jorm::normalize_cursor(r, c.premultiply);
    if (c.a == 0) {
      // The faint pixel went and the image was cropped to the other one.
      EXPECT_EQ(r.width, 1);
      // Column 1 no longer exists, so there is no pixel to compare.
      continue;
    }
    ASSERT_EQ(r.width, 2);
    const unsigned char* p = pixel(r, 1, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4),
              (std::string{static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b),
                           static_cast<char>(c.a)}));
  }
}

TEST(NormalizeCursor, TooFewPixelsForTheSizeThrows) {
  image img(4, 4);
  jorm::cursor_record r = img.record(0, 0);
  // One byte less than the 64 that 4 by 4 pixels need.
  r.pixels.resize(4 * 4 * 4 - 1);
  EXPECT_EQ(qor_test::failure_of([&] { jorm::normalize_cursor(r, false); }),
            vopa::exception::function("normalize_cursor").what());
}

TEST(ApplyCursorMask, ClearsAlphaWhereTheMaskBitIsZero) {
  const int width = 10, height = 2;
  // 0xaa differs from both 00 and ff, so an alpha byte that is set instead of kept would show.
  std::vector<unsigned char> pixels(width * height * 4, 0xaa);
  // Row 0: pixels 0 and 9 shown; row 1: pixels 1 to 8 shown.
  const std::vector<unsigned char> mask = {0x80, 0x40, 0x7f, 0x80};
  // Each mask row is 2 bytes. In row 0, 0x80 is pixel 0 and 0x40 in the second byte is pixel 9; in
  // row 1, 0x7f covers pixels 1 to 7 and 0x80 is pixel 8.
  jorm::apply_cursor_mask({width, height}, pixels, mask);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = &pixels[(y * width + x) * 4];
      const bool shown = y == 0 ? (x == 0 || x == 9) : (x >= 1 && x <= 8);
      EXPECT_EQ(p[3], shown ? 0xaa : 0x00) << x << "," << y;
      EXPECT_EQ(p[0] & p[1] & p[2], 0xaa);
    }
}

// A 10 by 2 image needs 10 x 2 x 4 = 80 pixel bytes and 2 x 2 = 4 mask bytes. With the huge height
// a 32-bit product would wrap to -40 and seem to fit.
TEST(ApplyCursorMask, RefusesBuffersShorterThanTheSize) {
  std::vector<unsigned char> pixels(10 * 2 * 4);
  const std::vector<unsigned char> mask(4);
  const std::string refused = vopa::exception::function("apply_cursor_mask").what();
  const struct {
    const char* name;
    vopa_abi::Size size;
    std::size_t pixel_bytes, mask_bytes;
    bool ok;
  } cases[] = {
      {"exact", {10, 2}, 80, 4, true},
      {"empty image", {0, 0}, 0, 0, true},
      {"short pixels", {10, 2}, 79, 4, false},
      {"short mask", {10, 2}, 80, 3, false},
      {"negative width", {-1, 2}, 80, 4, false},
      {"huge height", {10, 0x7fffffff}, 80, 4, false},
  };
  for (const auto& c : cases) {
    const std::string failure = qor_test::failure_of([&] {
      // The spans cut the lengths while the vectors behind them keep their full size. An empty
      // failure text means that nothing was thrown.
      jorm::apply_cursor_mask(c.size, std::span(pixels.data(), c.pixel_bytes),
                              std::span(mask.data(), c.mask_bytes));
    });
    EXPECT_EQ(failure, c.ok ? "" : refused) << c.name;
  }
}

}  // namespace
