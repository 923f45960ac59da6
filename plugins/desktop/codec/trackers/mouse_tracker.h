#pragma once

#include <cstdint>

#include "core/mem_buf.h"
#include "image/rect.h"

namespace jorm {

// A cursor image: width x height pixels of 4 bytes (three colour bytes, then
// alpha), rows without padding, and its mask of height rows of
// (width + 7) / 8 bytes, where bit 7 of a row's first byte is its first
// pixel.
struct cursor_record {
  std::int32_t hotspot_x = 0;
  std::int32_t hotspot_y = 0;
  // -1 until a cursor was captured.
  std::int32_t width = -1;
  std::int32_t height = -1;
  // No pixel of the image is visible.
  bool transparent = false;
  mem_buf pixels;
  mem_buf mask;
};

// The pointer position (frame coordinates) and cursor image a captured frame
// carries, each with a flag that says it changed.
struct mouse_tracker {
  vopa_abi::Point position;
  bool position_changed = false;
  cursor_record cursor;
  bool shape_changed = false;
};

}  // namespace jorm
