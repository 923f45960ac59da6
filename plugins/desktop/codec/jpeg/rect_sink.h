#pragma once

#include <cstdint>

#include "image/rect.h"

namespace jorm {

// Where a rectangle decoder draws: the decoder's current frame. Pixels are
// 32-bit 0xAARRGGBB in native byte order, rows stride bytes apart.
class rect_sink {
 public:
  virtual void put_pixels(const vopa_abi::Rect& r, const std::uint8_t* pixels,
                          std::int32_t stride) = 0;

 protected:
  ~rect_sink() = default;
};

}  // namespace jorm
