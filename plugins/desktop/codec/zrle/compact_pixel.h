#pragma once

#include <cstdint>

#include "pixels/pixel_format.h"

namespace jorm {

// How a client pixel travels in ZRLE: `bytes` bytes of the stored pixel from
// byte `offset` on. A 32-bit format whose colours all lie in three of its
// bytes drops the fourth; 0 bytes means ZRLE cannot carry the format.
struct compact_pixel {
  int bytes = 0;
  int offset = 0;
};

// 1 byte for 8 bits per pixel, 2 for 16. For 32: the first three stored
// bytes when every channel lies below bit 24 of a little-endian pixel (or at
// bit 8 or above of a big-endian one), the last three in the mirrored cases,
// else all four. Depth and the true-colour flag are not consulted.
compact_pixel compact_pixel_of(const pixel_format& format);

}  // namespace jorm
