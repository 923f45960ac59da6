/*
 * Computes contact, intersection and bounding box of rectangles. Each operation turns position and
 * size into four 64-bit edges, compares or combines those, and stores the result as position and
 * size again.
 */
#include "image/rect.h"

#include <algorithm>

namespace vopa_abi {
namespace {

// Edges in 64 bits, so that no sum of coordinates can overflow.
struct edges {
  long long left, top, right, bottom;
};

edges edges_of(const Rect& r) {
  return {r.left, r.top, static_cast<long long>(r.left) + r.width,
          static_cast<long long>(r.top) + r.height};
}

// Zero is not empty here, so merge still counts a line or a point.
bool is_empty(const Rect& r) { return r.width < 0 || r.height < 0; }

Rect from_edges(const edges& e) {
  return {static_cast<std::int32_t>(e.left), static_cast<std::int32_t>(e.top),
          static_cast<std::int32_t>(e.right - e.left), static_cast<std::int32_t>(e.bottom - e.top)};
}

}  // namespace

bool Rect::intersect(const Rect& other) const {
  const edges a = edges_of(*this);
  const edges b = edges_of(other);
  return !(a.right < b.left || b.right < a.left || a.bottom < b.top || b.bottom < a.top);
}

bool Rect::clip(const Rect& other) {
  if (!intersect(other)) {
    *this = {0, 0, -1, -1};
    return false;
  }
  // {0, 0, 10, 10} clipped to {10, 5, 4, 4} gives {10, 5, 0, 4} and true, as the two touch at x
  // 10.
  const edges a = edges_of(*this);
  const edges b = edges_of(other);
  *this = from_edges({std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom)});
  return true;
}

void Rect::merge(const Rect& other) {
  if (is_empty(*this)) {
    *this = other;
    return;
  }
  if (is_empty(other)) return;
  // {0, 0, 10, 10} merged with {20, 0, 5, 5} gives {0, 0, 25, 10}, gap included.
  const edges a = edges_of(*this);
  const edges b = edges_of(other);
  *this = from_edges({std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                      std::max(a.bottom, b.bottom)});
}

}  // namespace vopa_abi
