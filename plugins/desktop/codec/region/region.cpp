/*
 * Wraps a box list in an owning value type and turns allocation failure into std::bad_alloc.
 * Rectangles given by left, top, width and height become 64-bit corner boxes on the way in and
 * 32-bit rectangles again on the way out. Every constructor starts with box_region_init, so the
 * other methods find an initialised list. The set operations pass m_region as both input and
 * output and leave the band order to the box-list functions; get_rects relies on that order to
 * find the bands.
 */
#include "region/region.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/exception.h"

namespace jorm {
namespace {

// Widening to 64 bits before adding keeps the far edges from overflowing: left 2147483647 with
// width 10 gives x2 = 2147483657.
box box_of(const vopa_abi::Rect& rect) {
  const std::int64_t x = rect.left, y = rect.top;
  return box{x, y, x + rect.width, y + rect.height};
}

bool has_pixels(const vopa_abi::Rect& rect) { return rect.width > 0 && rect.height > 0; }

void check(bool done) {
  if (!done) throw std::bad_alloc();
}

}  // namespace

Region::Region() { check(box_region_init(m_region)); }

// Delegating first gives room for 4 boxes, so boxes[0] can be written without another allocation.
// A single box is already in banded form and is its own extents.
Region::Region(const vopa_abi::Rect& rect) : Region() {
  if (!has_pixels(rect)) return;
  m_region.boxes[0] = box_of(rect);
  m_region.count = 1;
  m_region.extents = m_region.boxes[0];
}

// The delegated constructor has finished when assign runs, so if the copy throws, the destructor
// still frees the array.
Region::Region(const Region& other) : Region() { assign(other); }

Region& Region::operator=(const Region& other) {
  assign(other);
  return *this;
}

Region::~Region() { box_region_free(m_region); }

void Region::assign(const Region& other) { check(box_region_copy(m_region, other.m_region)); }

void Region::clear() {
  m_region.count = 0;
  m_region.extents = box{};
}

// The array pointers change hands together with the counts, so each array keeps one owner and
// nothing is allocated.
void Region::swap(Region& other) noexcept { std::swap(m_region, other.m_region); }

void Region::add_rect(const vopa_abi::Rect& rect) {
  if (!has_pixels(rect)) return;
  box b = box_of(rect);
  // A one-box list on the stack: no allocation for the operand.
  box_region single{1, 1, &b, b};
  check(box_region_union(m_region, m_region, single));
}

void Region::add(const Region& other) {
  check(box_region_union(m_region, m_region, other.m_region));
}

void Region::subtract(const Region& other) {
  check(box_region_subtract(m_region, m_region, other.m_region));
}

void Region::intersect(const Region& other) {
  check(box_region_intersect(m_region, m_region, other.m_region));
}

void Region::translate(int dx, int dy) { box_region_translate(m_region, dx, dy); }

bool Region::equals(const Region& other) const {
  return box_region_equal(m_region, other.m_region);
}

vopa_abi::Rect Region::bounding_rect() const {
  const box& e = m_region.extents;
  return vopa_abi::Rect{static_cast<std::int32_t>(e.x1), static_cast<std::int32_t>(e.y1),
                        static_cast<std::int32_t>(e.x2 - e.x1),
                        static_cast<std::int32_t>(e.y2 - e.y1)};
}

bool Region::overlaps_rect(const vopa_abi::Rect& rect) const {
  return box_region_rect_in(m_region, box_of(rect)) != rect_out;
}

bool Region::get_rects(std::vector<vopa_abi::Rect>& rects, bool left_to_right,
                       bool top_to_bottom, std::int64_t max_area) const {
  rects.clear();
  // One entry per box is a lower bound; cutting by max_area can make the vector grow further.
  rects.reserve(static_cast<std::size_t>(m_region.count));
  const box* const boxes = m_region.boxes;
  const std::int64_t count = m_region.count;

  auto emit = [&](const box& b) {
    const std::int64_t w = b.x2 - b.x1;
    if (w == 0) throw vopa::exception("div by zero");
    // With width 100, height 25 and max_area 1050 this gives 10 rows, so the pieces are 10, 10 and
    // 5 rows high.
    std::int64_t rows = max_area / w;
    if (rows <= 0) rows = b.y2 - b.y1;
    for (std::int64_t y = b.y1; y < b.y2; y += rows) {
      const std::int64_t h = std::min(rows, b.y2 - y);
      rects.push_back(vopa_abi::Rect{static_cast<std::int32_t>(b.x1), static_cast<std::int32_t>(y),
                                     static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)});
    }
  };
  auto emit_band = [&](std::int64_t first, std::int64_t end) {
    if (left_to_right)
      for (std::int64_t i = first; i < end; ++i) emit(boxes[i]);
    else
      for (std::int64_t i = end; i > first; --i) emit(boxes[i - 1]);
  };

  if (top_to_bottom) {
    for (std::int64_t first = 0; first < count;) {
      std::int64_t end = first + 1;
      while (end < count && boxes[end].y1 == boxes[first].y1) ++end;
      emit_band(first, end);
      first = end;
    }
  } else {
    for (std::int64_t end = count; end > 0;) {
      // Walking back from the end finds the lowest band first, but first and end still bound it in
      // ascending order, so emit_band works the same in both directions.
      std::int64_t first = end - 1;
      while (first > 0 && boxes[first - 1].y1 == boxes[end - 1].y1) --first;
      emit_band(first, end);
      end = first;
    }
  }
  return !rects.empty();
}

}  // namespace jorm
