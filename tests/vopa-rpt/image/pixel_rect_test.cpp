#include "image/pixel_rect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using vopa_abi::Point;
using vopa_abi::Rect;

// An image of 4-byte pixels whose rows are padded, so a routine that mixes
// up width and stride shows; every pixel starts as a value of its own.
class image {
 public:
  static constexpr int width = 7;
  static constexpr int height = 6;
  static constexpr int stride = width * 4 + 12;

  explicit image(unsigned int first = 0) : m_bytes(stride * height, 0xee) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) set(x, y, first + static_cast<unsigned>(y * 100 + x));
  }

  unsigned int at(int x, int y) const {
    unsigned int v;
    std::memcpy(&v, m_bytes.data() + y * stride + x * 4, 4);
    return v;
  }
  void set(int x, int y, unsigned int v) {
    std::memcpy(m_bytes.data() + y * stride + x * 4, &v, 4);
  }
  unsigned char* data() { return m_bytes.data(); }
  // The padding after each row must never be written.
  bool padding_untouched() const {
    for (int y = 0; y < height; ++y)
      for (int i = width * 4; i < stride; ++i)
        if (m_bytes[y * stride + i] != 0xee) return false;
    return true;
  }

 private:
  std::vector<unsigned char> m_bytes;
};

bool inside(const Rect& r, int x, int y) {
  return x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
}

TEST(PixelRectTest, FillWritesOnlyTheRectangle) {
  image img;
  const image original;
  const Rect r{2, 1, 3, 4};
  vopa::graph::fill_rect_4(img.data(), image::stride, r, 0xAABBCCDD);
  for (int y = 0; y < image::height; ++y)
    for (int x = 0; x < image::width; ++x)
      EXPECT_EQ(img.at(x, y), inside(r, x, y) ? 0xAABBCCDDu : original.at(x, y)) << x << "," << y;
  EXPECT_TRUE(img.padding_untouched());
}

TEST(PixelRectTest, ImageRectPlacesASourceImage) {
  image dst;
  const image original;
  image src(50000);
  const Rect r{3, 2, 4, 3};
  vopa::graph::image_rect_4(dst.data(), image::stride, r, src.data(), image::stride);
  for (int y = 0; y < image::height; ++y)
    for (int x = 0; x < image::width; ++x)
      EXPECT_EQ(dst.at(x, y), inside(r, x, y) ? src.at(x - r.left, y - r.top) : original.at(x, y))
          << x << "," << y;
  EXPECT_TRUE(dst.padding_untouched());
}

TEST(PixelRectTest, CopyBetweenImages) {
  image dst;
  const image original;
  image src(50000);
  const Rect r{0, 3, 3, 2};
  const Point from{4, 1};
  vopa::graph::copy_rect_4(dst.data(), image::stride, src.data(), image::stride, r, from);
  for (int y = 0; y < image::height; ++y)
    for (int x = 0; x < image::width; ++x)
      EXPECT_EQ(dst.at(x, y), inside(r, x, y) ? src.at(from.x + x - r.left, from.y + y - r.top)
                                              : original.at(x, y))
          << x << "," << y;
}

// Scrolling within one image: the rows overlap, and every destination pixel
// must show what its source pixel held before the move.
TEST(PixelRectTest, CopyWithinOneImage) {
  const struct {
    const char* name;
    Rect r;
    Point from;
  } cases[] = {
      {"scroll up one row", {0, 0, image::width, image::height - 1}, {0, 1}},
      {"scroll down one row", {0, 1, image::width, image::height - 1}, {0, 0}},
      {"scroll down two rows, part", {1, 2, 4, 3}, {1, 0}},
      {"scroll right in each row", {1, 0, image::width - 1, image::height}, {0, 0}},
      {"scroll left in each row", {0, 0, image::width - 2, image::height}, {2, 0}},
      {"diagonal down right", {1, 1, 5, 4}, {0, 0}},
  };
  for (const auto& c : cases) {
    image img;
    const image original;
    vopa::graph::copy_rect_4(img.data(), image::stride, img.data(), image::stride, c.r, c.from);
    for (int y = 0; y < image::height; ++y)
      for (int x = 0; x < image::width; ++x)
        EXPECT_EQ(img.at(x, y), inside(c.r, x, y)
                                    ? original.at(c.from.x + x - c.r.left, c.from.y + y - c.r.top)
                                    : original.at(x, y))
            << c.name << " at " << x << "," << y;
    EXPECT_TRUE(img.padding_untouched()) << c.name;
  }
}

TEST(PixelRectTest, RectanglesWithoutAreaChangeNothing) {
  for (const Rect r : {Rect{1, 1, 3, 0}, Rect{1, 1, 3, -2}, Rect{1, 1, 0, 3}, Rect{1, 1, -1, 3}}) {
    image img, src(50000);
    const image original;
    vopa::graph::fill_rect_4(img.data(), image::stride, r, 1);
    vopa::graph::image_rect_4(img.data(), image::stride, r, src.data(), image::stride);
    vopa::graph::copy_rect_4(img.data(), image::stride, src.data(), image::stride, r, Point{0, 0});
    vopa::graph::copy_rect_4(img.data(), image::stride, img.data(), image::stride, r, Point{0, 2});
    for (int y = 0; y < image::height; ++y)
      for (int x = 0; x < image::width; ++x) EXPECT_EQ(img.at(x, y), original.at(x, y));
  }
}

}  // namespace
