#pragma once

#include <cstdint>

// Geometry of the frame interfaces between the main program and the plug-in
// libraries: plain records whose layout crosses module boundaries.
namespace vopa_abi {

// A pixel position: x, then y.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The extent of a frame or cursor image: width, then height.
struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A block of pixels: left, top, width, height, in this order. A negative
// width or height makes the rectangle empty ("invalid"); a width or height
// of 0 is a line without area and still counts as valid.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  // True when the rectangles overlap or touch; edges are inclusive, so only
  // a gap on one side keeps them apart.
  bool intersect(const Rect& other) const;
  // Shrinks this rectangle to the area it shares with other; rectangles that
  // only touch leave a width or height of 0. Without any contact this one
  // becomes {0, 0, -1, -1} and the result is false.
  bool clip(const Rect& other);
  // Grows this rectangle to the bounding box of both. An empty rectangle
  // takes no part: merged into, it becomes a copy of other; merged in, it
  // changes nothing.
  void merge(const Rect& other);
};

static_assert(sizeof(Point) == 8);
static_assert(sizeof(Size) == 8);
static_assert(sizeof(Rect) == 16);

}  // namespace vopa_abi
