/*
 * Looks up the quality by level and halves it, rounding up, for 16-bit viewers: 15 becomes 8, 1
 * stays 1.
 */
#include "jpeg/jpeg_quality.h"

#include <array>

namespace jorm {

jpeg_quality jpeg_quality_for_level(std::uint32_t level, bool viewer_16bit) {
  static constexpr std::array<int, 8> qualities = {60, 60, 15, 15, 5, 1, 1, 1};
  jpeg_quality q;
  q.quality = qualities[level % 8];
  if (viewer_16bit) q.quality -= q.quality / 2;
  return q;
}

}  // namespace jorm
