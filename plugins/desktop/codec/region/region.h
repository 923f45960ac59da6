#pragma once

#include <cstdint>
#include <vector>

#include "image/rect.h"
#include "region/box_region.h"

namespace jorm {

// A region of screen pixels. Operations that need memory throw std::bad_alloc
// when there is none, leaving the region as it was.
class Region {
 public:
  Region();
  // The pixels of rect; empty when its width or height is not positive.
  explicit Region(const vopa_abi::Rect& rect);
  Region(const Region& other);
  Region& operator=(const Region& other);
  virtual ~Region();

  // This becomes a copy of other.
  void assign(const Region& other);
  // Empty; the array stays allocated.
  void clear();
  // Exchanges the box lists.
  void swap(Region& other) noexcept;

  // Union with the pixels of rect; nothing when its width or height is not
  // positive.
  void add_rect(const vopa_abi::Rect& rect);
  void add(const Region& other);
  void subtract(const Region& other);
  void intersect(const Region& other);
  void translate(int dx, int dy);

  bool is_empty() const { return m_region.count == 0; }
  bool equals(const Region& other) const;
  std::int64_t num_rects() const { return m_region.count; }
  // The extents as (x, y, w, h); (0, 0, 0, 0) when empty.
  vopa_abi::Rect bounding_rect() const;
  // True when rect and the region share at least one pixel.
  bool overlaps_rect(const vopa_abi::Rect& rect) const;

  // Fills rects with the boxes, bands from the top (top_to_bottom) or the
  // bottom, boxes of a band from the left (left_to_right) or the right. Each
  // box is cut into pieces of max_area / width rows, the last one shorter;
  // when that is not positive (max_area below the width, 0 or negative) the
  // box stays whole. True when the list is not empty.
  bool get_rects(std::vector<vopa_abi::Rect>& rects, bool left_to_right, bool top_to_bottom,
                 std::int64_t max_area) const;

  // The box list, read-only.
  const box_region& boxes() const { return m_region; }

 private:
  box_region m_region;
};

}  // namespace jorm
