/*
 * Checks the comparison that finds which 64 x 64 tiles of a fresh picture differ from the frame
 * and brings the frame up to date. Each row starts from two equal buffers, changes a few pixels of
 * the fresh one and expects the returned region to cover exactly the tiles around them. Afterwards
 * the frame must match the fresh picture row by row, with its padding untouched.
 */
#include "capture/tile_compare.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A 130 x 70 picture: full tiles, a narrow last column (2 pixels) and a
// short last band (6 rows); the frame's rows are longer than the fresh
// picture's.
constexpr int kWidth = 130;
constexpr int kHeight = 70;
constexpr int kFreshStride = kWidth * 4;
// Rows of 544 bytes against 520 in the fresh picture, so using one stride for both would show from
// the second row on.
constexpr int kFrameStride = kWidth * 4 + 24;

TEST(X11TileCompare, ReportsAndCopiesTheTilesThatDiffer) {
  struct row {
    const char* what;
    std::vector<vopa_abi::Point> changed_pixels;
    std::vector<vopa_abi::Rect> tiles;
  };
  // Pixel (129, 69) lies in the tile starting at (128, 64), which the picture's edge cuts to 130 -
  // 128 = 2 by 70 - 64 = 6.
  const row rows[] = {
      {"nothing", {}, {}},
      {"first pixel", {{0, 0}}, {{0, 0, 64, 64}}},
      {"first pixel of the second tile", {{64, 0}}, {{64, 0, 64, 64}}},
      {"last pixel of the first tile", {{63, 63}}, {{0, 0, 64, 64}}},
      {"bottom-right corner", {{129, 69}}, {{128, 64, 2, 6}}},
      {"two tiles of one band, one of another", {{5, 5}, {129, 0}, {70, 65}},
       {{0, 0, 64, 64}, {128, 0, 2, 64}, {64, 64, 64, 6}}},
  };
  for (const row& r : rows) {
    std::vector<unsigned char> frame(static_cast<std::size_t>(kFrameStride) * kHeight, 0x11);
    std::vector<unsigned char> fresh(static_cast<std::size_t>(kFreshStride) * kHeight, 0x11);
    for (const vopa_abi::Point& p : r.changed_pixels)
      fresh[static_cast<std::size_t>(p.y) * kFreshStride + p.x * 4 + 1] = 0x99;  // the green byte only

    const jorm::Region changed = x11::compare_tiles(fresh.data(), kFreshStride, frame.data(), kFrameStride,
                                                    kWidth, kHeight);
    jorm::Region expected;
    for (const vopa_abi::Rect& t : r.tiles) expected.add_rect(t);
    EXPECT_TRUE(changed.equals(expected)) << r.what;
    for (int y = 0; y < kHeight; ++y)
      ASSERT_EQ(std::memcmp(&frame[static_cast<std::size_t>(y) * kFrameStride],
                            &fresh[static_cast<std::size_t>(y) * kFreshStride], kFreshStride),
                0)
          << r.what << ", row " << y;
    // The padding past each frame row is never written.
    EXPECT_EQ(frame[kFreshStride], 0x11) << r.what;
  }
}

TEST(X11TileCompare, EmptyPicturesCompareToNothing) {
  unsigned char pixel[4] = {};
  EXPECT_TRUE(x11::compare_tiles(pixel, 0, pixel, 0, 0, 10).is_empty());
  EXPECT_TRUE(x11::compare_tiles(pixel, 0, pixel, 0, 10, 0).is_empty());
}

}  // namespace
