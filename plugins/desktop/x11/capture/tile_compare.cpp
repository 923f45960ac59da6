/*
 * Finds the tiles in which a new picture differs from the kept one and updates the kept one in the
 * same pass. Each band of tile_size rows is compared first, then its dirty tiles are copied from
 * fresh to frame and added to the result. Afterwards both pictures agree over width x height.
 */
#include "capture/tile_compare.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace x11 {

jorm::Region compare_tiles(const unsigned char* fresh, int fresh_stride, unsigned char* frame, int frame_stride,
                           int width, int height) {
  jorm::Region changed;
  if (width <= 0 || height <= 0) return changed;
  // Rounds up so that a partial tile counts: if tile_size were 16, a width of 40 would give 55 /
  // 16 = 3 columns, the last 8 pixels wide.
  const int columns = (width + tile_size - 1) / tile_size;
  std::vector<char> dirty(columns);
  for (int band = 0; band < height; band += tile_size) {
    const int rows = std::min(tile_size, height - band);
    std::fill(dirty.begin(), dirty.end(), 0);
    // Counts the tiles not yet found different; at 0 the band's remaining rows need no comparison.
    int clean = columns;
    // Rows first, so that memory is read in order; a tile found dirty is not
    // compared further.
    for (int y = band; y < band + rows && clean > 0; ++y) {
      const unsigned char* f = fresh + static_cast<std::size_t>(y) * fresh_stride;
      const unsigned char* o = frame + static_cast<std::size_t>(y) * frame_stride;
      for (int c = 0; c < columns; ++c) {
        if (dirty[c]) continue;
        const int x = c * tile_size;
        // Cut at the picture's width, so padding bytes at the end of a row are never compared.
        const std::size_t bytes = static_cast<std::size_t>(std::min(tile_size, width - x)) * 4;
        if (std::memcmp(f + x * 4, o + x * 4, bytes) != 0) {
          dirty[c] = 1;
          --clean;
        }
      }
    }
    for (int c = 0; c < columns; ++c) {
      if (!dirty[c]) continue;
      const int x = c * tile_size;
      const int w = std::min(tile_size, width - x);
      for (int y = band; y < band + rows; ++y)
        std::memcpy(frame + static_cast<std::size_t>(y) * frame_stride + x * 4,
                    fresh + static_cast<std::size_t>(y) * fresh_stride + x * 4, static_cast<std::size_t>(w) * 4);
      changed.add_rect(vopa_abi::Rect{x, band, w, rows});
    }
  }
  return changed;
}

}  // namespace x11
