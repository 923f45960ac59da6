/*
 * Keeps what a ZRLE decoder draws as rows of pixels in one vector, so tests can compare the
 * result; fills and pixel blocks both write through the same bounds-checked accessor.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "zrle/tile_decoder.h"

namespace zrle_test {

// A picture that a decoded rectangle is drawn into, counting the calls.
class picture : public jorm::zrle_draw_target {
 public:
  picture(int width, int height, std::uint32_t background = 0)
      : width(width), height(height), pixels(static_cast<std::size_t>(width) * height, background) {}

  void fill_rect(const vopa_abi::Rect& r, std::uint32_t colour) override {
    ++fills;
    for (int y = r.top; y < r.top + r.height; ++y)
      for (int x = r.left; x < r.left + r.width; ++x) at(x, y) = colour;
  }

  void put_pixels(const vopa_abi::Rect& r, const std::uint32_t* p, int stride) override {
    ++puts;
    // Fills leave no entry here, only a count.
    tiles.push_back(r);
    // The stride is in bytes: 256 steps 64 pixels per row.
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) at(r.left + x, r.top + y) = p[y * (stride / 4) + x];
  }

  // At width 4, x 1 and y 2 give index 9; an index past the vector throws std::out_of_range.
  std::uint32_t& at(int x, int y) { return pixels.at(static_cast<std::size_t>(y) * width + x); }

  int width, height;
  std::vector<std::uint32_t> pixels;
  std::vector<vopa_abi::Rect> tiles;
  int fills = 0, puts = 0;
};

}  // namespace zrle_test
