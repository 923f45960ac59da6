/*
 * Builds reproducible test images in memory. `make_frame` allocates a zeroed row-major buffer,
 * seeds one generator and passes both to the drawing routines, which write pixels in place. Every
 * draw from that generator moves the state for all later ones, so adding, dropping or reordering a
 * draw changes the rest of the picture. The top byte of each pixel stays zero.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Seeded screen pictures for the ZRLE tests and benchmark, in the default
// pixel format (32 bits, red at bit 16, green at 8, blue at 0): a desktop of
// windows and text, a photo-like picture of smooth shapes and noise, and a
// mix of both.
namespace zrle_test {

enum class frame_kind { desktop, photo, mixed };

inline const char* name_of(frame_kind kind) {
  switch (kind) {
    case frame_kind::desktop: return "desktop";
    case frame_kind::photo: return "photo";
    default: return "mixed";
  }
}

struct frame {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;

  // Unchecked: callers must keep x and y inside the frame, whereas `fill` clips to it.
  std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  void fill(int x0, int y0, int w, int h, std::uint32_t colour) {
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
      for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) at(x, y) = colour;
  }
};

inline std::uint32_t rgb(int r, int g, int b) {
  // Clamping keeps a channel out of its neighbour: an unclamped green of 258 would set red's
  // lowest bit.
  const auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
  return (c(r) << 16) | (c(g) << 8) | c(b);
}

// Windows with title bars, lines of glyphs (seeded 5 x 8 bitmaps) and icons.
inline void draw_desktop(frame& f, int x0, int y0, int w, int h, std::mt19937& random) {
  f.fill(x0, y0, w, h, rgb(58, 110, 165));
  std::uint8_t glyphs[96][8];
  for (auto& glyph : glyphs)
    for (auto& row : glyph) row = static_cast<std::uint8_t>(random() & 0x1F);
  for (int window = 0; window < 6; ++window) {
    // A window spans one to about two thirds of the area, so `w - ww + 1` below is at least 1 and
    // the modulus is never zero. With w = 200, ww is 66 to 132.
    const int ww = w / 3 + static_cast<int>(random() % static_cast<unsigned>(w / 3 + 1));
    const int wh = h / 3 + static_cast<int>(random() % static_cast<unsigned>(h / 3 + 1));
    const int wx = x0 + static_cast<int>(random() % static_cast<unsigned>(w - ww + 1));
    const int wy = y0 + static_cast<int>(random() % static_cast<unsigned>(h - wh + 1));
    f.fill(wx, wy, ww, wh, rgb(250, 250, 250));
    f.fill(wx, wy, ww, 22, window % 2 ? rgb(200, 200, 205) : rgb(40, 90, 200));
    const std::uint32_t ink = window % 3 ? rgb(20, 20, 20) : rgb(160, 30, 30);
    // The bound keeps all 8 glyph rows inside the window, which matters because the pixels go
    // through the unchecked `at`.
    for (int line = wy + 30; line + 10 < wy + wh; line += 14) {
      const int length = static_cast<int>(random() % static_cast<unsigned>(ww / 6 + 1));
      for (int c = 0; c < length; ++c) {
        const auto& glyph = glyphs[random() % 96];
        const int gx = wx + 6 + c * 6;
        // The width test comes first, so a glyph that would cross the right edge uses no draw for
        // the space.
        if (gx + 5 >= wx + ww || random() % 7 == 0) continue;  // spaces
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 5; ++x)
            if (glyph[y] & (1 << x)) f.at(gx + x, line + y) = ink;
      }
    }
  }
  // Icons run down to y0 + 392 and rely on `fill` to clip: at height 150 only the first three
  // show.
  for (int icon = 0; icon < 8; ++icon) f.fill(x0 + 10, y0 + 10 + icon * 50, 32, 32, rgb(30 * icon, 200 - 20 * icon, 90));
}

// Smooth value noise over a coarse seeded grid, with fine grain on top.
inline void draw_photo(frame& f, int x0, int y0, int w, int h, std::mt19937& random) {
  constexpr int cell = 48;
  // The extra 2 gives the last cell a right and lower neighbour: w = 130 makes gw 4, and x = 129
  // reads columns 2 and 3.
  const int gw = w / cell + 2, gh = h / cell + 2;
  std::vector<int> grid(static_cast<std::size_t>(gw) * gh * 3);
  for (int& v : grid) v = static_cast<int>(random() % 256);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int gx = x / cell, gy = y / cell;
      const int fx = x % cell, fy = y % cell;
      int c[3];
      for (int k = 0; k < 3; ++k) {
        const auto g = [&](int i, int j) { return grid[(static_cast<std::size_t>(j) * gw + i) * 3 + k]; };
        const int top = g(gx, gy) * (cell - fx) + g(gx + 1, gy) * fx;
        const int bottom = g(gx, gy + 1) * (cell - fx) + g(gx + 1, gy + 1) * fx;
        // Both blends carry a factor of `cell`, hence the division by its square. The grain adds
        // -4 to 4, and `rgb` clamps any overshoot.
        c[k] = (top * (cell - fy) + bottom * fy) / (cell * cell) + static_cast<int>(random() % 9) - 4;
      }
      f.at(x0 + x, y0 + y) = rgb(c[0], c[1], c[2]);
    }
  }
}

inline frame make_frame(frame_kind kind, int width, int height, unsigned seed = 29) {
  frame f{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
  std::mt19937 random(seed);
  switch (kind) {
    case frame_kind::desktop:
      draw_desktop(f, 0, 0, width, height, random);
      break;
    case frame_kind::photo:
      draw_photo(f, 0, 0, width, height, random);
      break;
    case frame_kind::mixed:
      draw_desktop(f, 0, 0, width, height, random);
      // Painted second, over the desktop. The offsets and sizes end by 5/6 of the width and 3/4 of
      // the height, so the unchecked writes stay in the frame.
      draw_photo(f, width / 3, height / 4, width / 2, height / 2, random);
      break;
  }
  return f;
}

}  // namespace zrle_test
