#pragma once

#include <cstdint>

// Sets of screen pixels as y-x banded lists of rectangles.
//
// A box list keeps its boxes sorted by y1, then x1, grouped in bands: the
// boxes of a band share y1 and y2, bands do not overlap, boxes of a band
// neither overlap nor touch, and two touching bands never carry the same x
// intervals (they are merged). This form is unique for a set of pixels, so
// equal sets have equal box lists.
namespace jorm {

// The half-open area x1 <= x < x2, y1 <= y < y2.
struct box {
  std::int64_t x1 = 0;
  std::int64_t y1 = 0;
  std::int64_t x2 = 0;
  std::int64_t y2 = 0;
};

// The box list: a flat heap array (malloc/realloc) of capacity boxes of which
// count are in use, and the bounding box of them (all 0 when empty).
struct box_region {
  std::int64_t capacity = 0;
  std::int64_t count = 0;
  box* boxes = nullptr;
  box extents{};
};

// The box-list operations. Inputs and output may be the same object. Those
// that allocate return false when memory ran out and then leave the output
// as it was; the inputs are never changed.

// An empty list with room for 4 boxes.
bool box_region_init(box_region& region);
// out = a union b.
bool box_region_union(box_region& out, const box_region& a, const box_region& b);
// out = a intersected with b.
bool box_region_intersect(box_region& out, const box_region& a, const box_region& b);
// out = a minus b.
bool box_region_subtract(box_region& out, const box_region& a, const box_region& b);
// Moves every box and the extents by (dx, dy).
void box_region_translate(box_region& region, std::int64_t dx, std::int64_t dy);
// Same count, extents and boxes in the same order.
bool box_region_equal(const box_region& a, const box_region& b);
// How the area of rect lies in the region.
enum rect_in_result { rect_out = 0, rect_in = 1, rect_part = 2 };
rect_in_result box_region_rect_in(const box_region& region, const box& rect);
// target becomes a copy of source.
bool box_region_copy(box_region& target, const box_region& source);
// Frees the array; the list is then empty with capacity 0.
void box_region_free(box_region& region);

}  // namespace jorm
