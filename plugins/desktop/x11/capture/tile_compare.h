#pragma once

#include <cstdint>

#include "image/rect.h"
#include "region/region.h"

namespace x11 {

// Compares a fresh picture with the frame tile by tile (64 x 64 pixels of 32
// bits) and copies the tiles that differ into the frame; returns them as a
// region of frame coordinates. Both pictures are width x height.
jorm::Region compare_tiles(const unsigned char* fresh, int fresh_stride, unsigned char* frame, int frame_stride,
                           int width, int height);

inline constexpr int tile_size = 64;

}  // namespace x11
