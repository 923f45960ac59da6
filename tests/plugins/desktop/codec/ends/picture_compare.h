#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "zrle/zrle_frames.h"

// Comparisons of what a viewer shows with the picture the sharer had, for
// failure messages that say where and how they differ. Pixels are read as
// 0xRRGGBB (a viewer's alpha byte is ignored).
namespace ends_test {

using pixel_at = std::function<std::uint32_t(int x, int y)>;

// "" when every pixel of `expected` equals what `shown` gives at its place,
// otherwise the first difference and how many pixels differ. `tolerance`:
// per channel, the largest difference allowed (red, green, blue).
inline std::string picture_difference(const zrle_test::frame& expected, const pixel_at& shown,
                                      const int (&tolerance)[3] = {0, 0, 0}) {
  long differing = 0;
  std::string first;
  for (int y = 0; y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x) {
      const std::uint32_t want = expected.pixels[static_cast<std::size_t>(y) * expected.width + x] & 0xFFFFFF;
      const std::uint32_t got = shown(x, y) & 0xFFFFFF;
      bool same = true;
      for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        const int a = static_cast<int>((want >> shift) & 0xFF), b = static_cast<int>((got >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance[c]) same = false;
      }
      if (same) continue;
      if (differing++ == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "at (%d,%d) 0x%06x expected, 0x%06x shown", x, y, want, got);
        first = text;
      }
    }
  return differing == 0 ? "" : first + "; " + std::to_string(differing) + " pixels differ";
}

// The peak signal-to-noise ratio of what is shown against the picture over
// the three channels, in dB; 99 for equal pictures.
inline double picture_psnr(const zrle_test::frame& expected, const pixel_at& shown) {
  double squares = 0;
  for (int y = 0; y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x) {
      const std::uint32_t want = expected.pixels[static_cast<std::size_t>(y) * expected.width + x];
      const std::uint32_t got = shown(x, y);
      for (int shift : {16, 8, 0}) {
        const double d = static_cast<double>((want >> shift) & 0xFF) - static_cast<double>((got >> shift) & 0xFF);
        squares += d * d;
      }
    }
  if (squares == 0) return 99;
  const double mean = squares / (3.0 * expected.width * expected.height);
  return 10 * std::log10(255.0 * 255.0 / mean);
}

}  // namespace ends_test
