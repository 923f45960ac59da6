#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// Generated screen frames for the JPEG tests and benches: 32-bit pixels
// 0x00RRGGBB in native order (red shift 16), rows width x 4 bytes apart.
// The same kind and size always give the same pixels.
namespace jorm_test {

enum class frame_kind { desktop_text, photo, mixed };

struct frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  int stride() const { return width * 4; }
  std::uint32_t* row(int y) { return reinterpret_cast<std::uint32_t*>(pixels.data()) + std::size_t(y) * width; }
};

namespace corpus_detail {

inline std::uint32_t next(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

inline std::uint32_t rgb(int r, int g, int b) {
  auto clamp = [](int v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  return clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}

// Windows with title bars on a flat background, filled with lines of small
// glyphs: sharp edges and few colours, like a desktop with text.
inline void paint_desktop(frame& f, int x0, int x1) {
  std::uint32_t seed = 12345;
  for (int y = 0; y < f.height; ++y)
    for (int x = x0; x < x1; ++x) f.row(y)[x] = rgb(58, 110, 165);
  const int windows = 6;
  for (int w = 0; w < windows; ++w) {
    const int left = x0 + static_cast<int>(next(seed) % static_cast<std::uint32_t>((x1 - x0) * 2 / 3 + 1));
    const int top = static_cast<int>(next(seed) % static_cast<std::uint32_t>(f.height * 2 / 3 + 1));
    const int right = std::min(x1, left + 200 + static_cast<int>(next(seed) % 600));
    const int bottom = std::min(f.height, top + 150 + static_cast<int>(next(seed) % 400));
    const std::uint32_t title = rgb(40 + w * 30, 60, 120 + w * 20);
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        f.row(y)[x] = y < top + 24 ? title : rgb(250, 250, 250);
      }
    }
    // Glyph cells of 7 x 12 pixels, lines 16 pixels apart.
    for (int line = top + 32; line + 12 < bottom; line += 16) {
      for (int cell = left + 8; cell + 7 < right - 8; cell += 8) {
        const std::uint32_t bits = next(seed);
        if ((bits & 15) == 0) continue;  // a space
        for (int gy = 0; gy < 10; ++gy)
          for (int gx = 0; gx < 5; ++gx)
            if (bits >> ((gy * 5 + gx) % 23) & 1) f.row(line + gy)[cell + gx] = rgb(20, 20, 30);
      }
    }
  }
}

// Smooth shading with texture and noise, like a photograph.
inline void paint_photo(frame& f, int x0, int x1) {
  std::uint32_t seed = 777;
  for (int y = 0; y < f.height; ++y) {
    for (int x = x0; x < x1; ++x) {
      const double u = x / 97.0, v = y / 71.0;
      const int noise = static_cast<int>(next(seed) % 24) - 12;
      const int r = static_cast<int>(128 + 90 * std::sin(u) * std::cos(v * 0.7)) + noise;
      const int g = static_cast<int>(120 + 80 * std::sin(u * 0.5 + v)) + noise;
      const int b = static_cast<int>(110 + 70 * std::cos(u * 1.3 - v * 0.4)) + noise / 2;
      f.row(y)[x] = rgb(r, g, b);
    }
  }
}

}  // namespace corpus_detail

inline frame make_frame(frame_kind kind, int width = 1920, int height = 1080) {
  frame f;
  f.width = width;
  f.height = height;
  f.pixels.assign(std::size_t(width) * height * 4, 0);
  switch (kind) {
    case frame_kind::desktop_text:
      corpus_detail::paint_desktop(f, 0, width);
      break;
    case frame_kind::photo:
      corpus_detail::paint_photo(f, 0, width);
      break;
    case frame_kind::mixed:
      corpus_detail::paint_desktop(f, 0, width / 2);
      corpus_detail::paint_photo(f, width / 2, width);
      break;
  }
  return f;
}

}  // namespace jorm_test
