#include "region/box_region.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace jorm {
namespace {

box* allocate_boxes(std::int64_t n) {
  return static_cast<box*>(std::malloc(static_cast<std::size_t>(n) * sizeof(box)));
}

box* reallocate_boxes(box* boxes, std::int64_t n) {
  return static_cast<box*>(std::realloc(boxes, static_cast<std::size_t>(n) * sizeof(box)));
}

bool extents_overlap(const box& a, const box& b) {
  return a.x2 > b.x1 && a.x1 < b.x2 && a.y2 > b.y1 && a.y1 < b.y2;
}

bool contains(const box& outer, const box& inner) {
  return outer.x1 <= inner.x1 && outer.x2 >= inner.x2 && outer.y1 <= inner.y1 &&
         outer.y2 >= inner.y2;
}

// The output of one band sweep: a fresh array that the steps append to. It
// grows fourfold whenever it is one box short of full; running out of memory
// throws std::bad_alloc, which the sweep turns into its false result.
class band_output {
 public:
  explicit band_output(std::int64_t capacity)
      : m_boxes(allocate_boxes(capacity)), m_capacity(capacity) {
    if (!m_boxes) throw std::bad_alloc();
  }
  band_output(const band_output&) = delete;
  band_output& operator=(const band_output&) = delete;
  ~band_output() { std::free(m_boxes); }

  void add(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    if (m_count >= m_capacity - 1) grow();
    m_boxes[m_count++] = box{x1, y1, x2, y2};
  }

  // Room for n more boxes without growing inside a loop.
  void reserve(std::int64_t n) {
    while (m_count + n > m_capacity - 1) grow();
  }
  void add_unchecked(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    m_boxes[m_count++] = box{x1, y1, x2, y2};
  }

  // Appends n boxes as they are.
  void append(const box* boxes, std::int64_t n) {
    reserve(n);
    std::memcpy(m_boxes + m_count, boxes, static_cast<std::size_t>(n) * sizeof(box));
    m_count += n;
  }

  std::int64_t count() const { return m_count; }

  // Merges the band starting at current into the band starting at previous
  // when they touch and carry the same x intervals. Returns where the last
  // band now starts.
  std::int64_t coalesce(std::int64_t previous, std::int64_t current) {
    const std::int64_t n = current - previous;
    if (n == 0 || n != m_count - current) return current;
    box* upper = m_boxes + previous;
    box* lower = m_boxes + current;
    if (upper->y2 != lower->y1) return current;
    for (std::int64_t i = 0; i < n; ++i)
      if (upper[i].x1 != lower[i].x1 || upper[i].x2 != lower[i].x2) return current;
    const std::int64_t y2 = lower->y2;
    for (std::int64_t i = 0; i < n; ++i) upper[i].y2 = y2;
    m_count -= n;
    return previous;
  }

  // Hands the array to region (whose old array is freed), shrunk when less
  // than a quarter of it is used.
  void finish(box_region& region) {
    if (m_count * 4 < m_capacity) {
      const std::int64_t wanted = m_count > 0 ? m_count : 4;
      // A failed shrink keeps the larger array.
      if (box* smaller = reallocate_boxes(m_boxes, wanted)) {
        m_boxes = smaller;
        m_capacity = wanted;
      }
    }
    std::free(region.boxes);
    region.boxes = m_boxes;
    region.capacity = m_capacity;
    region.count = m_count;
    m_boxes = nullptr;
  }

 private:
  void grow() {
    box* bigger = reallocate_boxes(m_boxes, m_capacity * 4);
    if (!bigger) throw std::bad_alloc();
    m_boxes = bigger;
    m_capacity *= 4;
  }

  box* m_boxes;
  std::int64_t m_capacity;
  std::int64_t m_count = 0;
};

// The end of the band that starts at r: the boxes sharing its y1.
const box* band_end(const box* r, const box* end) {
  const std::int64_t y1 = r->y1;
  while (r != end && r->y1 == y1) ++r;
  return r;
}

// Copies the x intervals of one band into the slice (y1, y2).
void copy_band(band_output& out, const box* r, const box* end, std::int64_t y1, std::int64_t y2) {
  out.reserve(end - r);
  for (; r != end; ++r) out.add_unchecked(r->x1, y1, r->x2, y2);
}

// Union of two bands' intervals in x order; overlapping or touching ones
// become one box.
struct union_step {
  static constexpr bool keeps_a = true;
  static constexpr bool keeps_b = true;
  static void overlap(band_output& out, const box* r1, const box* end1, const box* r2,
                      const box* end2, std::int64_t y1, std::int64_t y2) {
    std::int64_t x1, x2;
    if (r1->x1 < r2->x1) {
      x1 = r1->x1;
      x2 = r1->x2;
      ++r1;
    } else {
      x1 = r2->x1;
      x2 = r2->x2;
      ++r2;
    }
    auto merge = [&](const box* r) {
      if (r->x1 <= x2) {
        if (x2 < r->x2) x2 = r->x2;
      } else {
        out.add(x1, y1, x2, y2);
        x1 = r->x1;
        x2 = r->x2;
      }
    };
    while (r1 != end1 && r2 != end2) {
      if (r1->x1 < r2->x1)
        merge(r1++);
      else
        merge(r2++);
    }
    for (; r1 != end1; ++r1) merge(r1);
    for (; r2 != end2; ++r2) merge(r2);
    out.add(x1, y1, x2, y2);
  }
};

// The overlap of every pair of intervals, in x order.
struct intersect_step {
  static constexpr bool keeps_a = false;
  static constexpr bool keeps_b = false;
  static void overlap(band_output& out, const box* r1, const box* end1, const box* r2,
                      const box* end2, std::int64_t y1, std::int64_t y2) {
    do {
      const std::int64_t x1 = std::max(r1->x1, r2->x1);
      const std::int64_t x2 = std::min(r1->x2, r2->x2);
      if (x1 < x2) out.add(x1, y1, x2, y2);
      // The interval that ends first is done; both when they end together.
      if (r1->x2 == x2) ++r1;
      if (r2->x2 == x2) ++r2;
    } while (r1 != end1 && r2 != end2);
  }
};

// The parts of a's intervals (r1) that b's intervals (r2) leave uncovered.
struct subtract_step {
  static constexpr bool keeps_a = true;
  static constexpr bool keeps_b = false;
  static void overlap(band_output& out, const box* r1, const box* end1, const box* r2,
                      const box* end2, std::int64_t y1, std::int64_t y2) {
    // x1: the left edge of what is still uncovered of the interval r1.
    std::int64_t x1 = r1->x1;
    auto next_minuend = [&] {
      if (++r1 != end1) x1 = r1->x1;
    };
    do {
      if (r2->x2 <= x1) {
        // This subtrahend lies wholly to the left.
        ++r2;
      } else if (r2->x1 <= x1) {
        // It covers the left edge: cut it off.
        x1 = r2->x2;
        if (x1 >= r1->x2)
          next_minuend();
        else
          ++r2;
      } else if (r2->x1 < r1->x2) {
        // It starts inside: the part left of it stays.
        out.add(x1, y1, r2->x1, y2);
        x1 = r2->x2;
        if (x1 >= r1->x2)
          next_minuend();
        else
          ++r2;
      } else {
        // It starts to the right: the rest of this interval stays.
        if (r1->x2 > x1) out.add(x1, y1, r1->x2, y2);
        next_minuend();
      }
    } while (r1 != end1 && r2 != end2);
    while (r1 != end1) {
      out.add(x1, y1, r1->x2, y2);
      next_minuend();
    }
  }
};

// The band sweep: walks the bands of a and b from the top, hands each
// horizontal slice to the step (overlap where both have a band, the copy of
// one side where only that side has one and the step keeps it) and merges
// every new band with the one above when they match. Both inputs are
// non-empty; out may be either of them.
template <class Step>
bool band_sweep(box_region& out, const box_region& a, const box_region& b) {
  try {
    band_output result(4 * std::max(a.count, b.count));
    const box* r1 = a.boxes;
    const box* const end1 = a.boxes + a.count;
    const box* r2 = b.boxes;
    const box* const end2 = b.boxes + b.count;
    std::int64_t bottom = std::min(a.extents.y1, b.extents.y1);
    std::int64_t previous_band = 0;
    auto step_done = [&](std::int64_t current_band) {
      if (result.count() != current_band)
        previous_band = result.coalesce(previous_band, current_band);
      else
        previous_band = current_band;
    };
    // Whole bands of one input that end above the other input's current
    // band go to the output as they are: the first may merge with the band
    // above, the others are already in final form among themselves.
    auto copy_bands_above = [&](const box*& r, const box* end, std::int64_t limit) {
      const box* stop =
          std::partition_point(r, end, [limit](const box& b) { return b.y2 <= limit; });
      const box* first_end = band_end(r, stop);
      const std::int64_t current = result.count();
      copy_band(result, r, first_end, r->y1, r->y2);
      step_done(current);
      if (first_end != stop) {
        const box* last_band = stop - 1;
        while (last_band != first_end && (last_band - 1)->y1 == last_band->y1) --last_band;
        const std::int64_t last_start = result.count() + (last_band - first_end);
        result.append(first_end, stop - first_end);
        previous_band = last_start;
      }
      bottom = (stop - 1)->y2;
      r = stop;
    };
    do {
      if constexpr (Step::keeps_a) {
        if (r1->y2 <= r2->y1 && r1->y1 >= bottom) {
          copy_bands_above(r1, end1, r2->y1);
          continue;
        }
      }
      if constexpr (Step::keeps_b) {
        if (r2->y2 <= r1->y1 && r2->y1 >= bottom) {
          copy_bands_above(r2, end2, r1->y1);
          continue;
        }
      }
      const box* band1_end = band_end(r1, end1);
      const box* band2_end = band_end(r2, end2);
      std::int64_t top;
      if (r1->y1 < r2->y1) {
        if constexpr (Step::keeps_a) {
          const std::int64_t y1 = std::max(r1->y1, bottom);
          const std::int64_t y2 = std::min(r1->y2, r2->y1);
          if (y1 != y2) {
            const std::int64_t current = result.count();
            copy_band(result, r1, band1_end, y1, y2);
            step_done(current);
          }
        }
        top = r2->y1;
      } else if (r2->y1 < r1->y1) {
        if constexpr (Step::keeps_b) {
          const std::int64_t y1 = std::max(r2->y1, bottom);
          const std::int64_t y2 = std::min(r2->y2, r1->y1);
          if (y1 != y2) {
            const std::int64_t current = result.count();
            copy_band(result, r2, band2_end, y1, y2);
            step_done(current);
          }
        }
        top = r1->y1;
      } else {
        top = r1->y1;
      }
      bottom = std::min(r1->y2, r2->y2);
      if (bottom > top) {
        const std::int64_t current = result.count();
        Step::overlap(result, r1, band1_end, r2, band2_end, top, bottom);
        step_done(current);
      }
      if (r1->y2 == bottom) r1 = band1_end;
      if (r2->y2 == bottom) r2 = band2_end;
    } while (r1 != end1 && r2 != end2);

    // What is left of one input lies below the other: its first band is cut
    // at the last bottom and may match the band above; the others are
    // already in final form.
    auto append_rest = [&](const box* r, const box* end) {
      const box* first_end = band_end(r, end);
      const std::int64_t current = result.count();
      copy_band(result, r, first_end, std::max(r->y1, bottom), r->y2);
      step_done(current);
      result.append(first_end, end - first_end);
    };
    if constexpr (Step::keeps_a) {
      if (r1 != end1) append_rest(r1, end1);
    }
    if constexpr (Step::keeps_b) {
      if (r2 != end2) append_rest(r2, end2);
    }
    result.finish(out);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Extents from the boxes: y from the first and last band, x the outermost.
void set_extents(box_region& region) {
  if (region.count == 0) {
    region.extents = box{};
    return;
  }
  const box* r = region.boxes;
  const box* const end = r + region.count;
  std::int64_t x1 = r->x1, x2 = r->x2;
  for (; r != end; ++r) {
    x1 = std::min(x1, r->x1);
    x2 = std::max(x2, r->x2);
  }
  region.extents = box{x1, region.boxes[0].y1, x2, region.boxes[region.count - 1].y2};
}

}  // namespace

bool box_region_init(box_region& region) {
  box* boxes = allocate_boxes(4);
  if (!boxes) return false;
  std::free(region.boxes);
  region.boxes = boxes;
  region.capacity = 4;
  region.count = 0;
  region.extents = box{};
  return true;
}

bool box_region_copy(box_region& target, const box_region& source) {
  if (&target == &source) return true;
  if (target.capacity < source.count) {
    box* bigger = reallocate_boxes(target.boxes, source.count);
    if (!bigger) return false;
    target.boxes = bigger;
    target.capacity = source.count;
  }
  target.count = source.count;
  target.extents = source.extents;
  if (source.count > 0)
    std::memcpy(target.boxes, source.boxes, static_cast<std::size_t>(source.count) * sizeof(box));
  return true;
}

bool box_region_union(box_region& out, const box_region& a, const box_region& b) {
  if (&a == &b || a.count == 0) return box_region_copy(out, b);
  if (b.count == 0) return box_region_copy(out, a);
  if (a.count == 1 && contains(a.extents, b.extents)) return box_region_copy(out, a);
  if (b.count == 1 && contains(b.extents, a.extents)) return box_region_copy(out, b);
  const box extents{std::min(a.extents.x1, b.extents.x1), std::min(a.extents.y1, b.extents.y1),
                    std::max(a.extents.x2, b.extents.x2), std::max(a.extents.y2, b.extents.y2)};
  if (!band_sweep<union_step>(out, a, b)) return false;
  out.extents = extents;
  return true;
}

bool box_region_intersect(box_region& out, const box_region& a, const box_region& b) {
  if (a.count == 0 || b.count == 0 || !extents_overlap(a.extents, b.extents)) {
    // The empty result keeps the output's array.
    out.count = 0;
    out.extents = box{};
    return true;
  }
  if (!band_sweep<intersect_step>(out, a, b)) return false;
  set_extents(out);
  return true;
}

bool box_region_subtract(box_region& out, const box_region& a, const box_region& b) {
  if (a.count == 0 || b.count == 0 || !extents_overlap(a.extents, b.extents))
    return box_region_copy(out, a);
  if (!band_sweep<subtract_step>(out, a, b)) return false;
  set_extents(out);
  return true;
}

void box_region_translate(box_region& region, std::int64_t dx, std::int64_t dy) {
  box* r = region.boxes;
  box* const end = r + region.count;
  for (; r != end; ++r) {
    r->x1 += dx;
    r->y1 += dy;
    r->x2 += dx;
    r->y2 += dy;
  }
  if (region.count > 0) {
    region.extents.x1 += dx;
    region.extents.y1 += dy;
    region.extents.x2 += dx;
    region.extents.y2 += dy;
  }
}

bool box_region_equal(const box_region& a, const box_region& b) {
  if (a.count != b.count) return false;
  if (a.count == 0) return true;
  const box& ea = a.extents;
  const box& eb = b.extents;
  if (ea.x1 != eb.x1 || ea.y1 != eb.y1 || ea.x2 != eb.x2 || ea.y2 != eb.y2) return false;
  for (std::int64_t i = 0; i < a.count; ++i) {
    const box& p = a.boxes[i];
    const box& q = b.boxes[i];
    if (p.x1 != q.x1 || p.y1 != q.y1 || p.x2 != q.x2 || p.y2 != q.y2) return false;
  }
  return true;
}

rect_in_result box_region_rect_in(const box_region& region, const box& rect) {
  if (rect.x1 >= rect.x2 || rect.y1 >= rect.y2) return rect_out;
  if (region.count == 0 || !extents_overlap(region.extents, rect)) return rect_out;
  if (region.count == 1) return contains(region.extents, rect) ? rect_in : rect_part;

  // Walks the bands from the rectangle's top; (x, y) is the start of the
  // part of the current row of bands not yet known to be covered.
  bool part_in = false;
  bool part_out = false;
  std::int64_t x = rect.x1;
  std::int64_t y = rect.y1;
  const box* const end = region.boxes + region.count;
  // The y2 of the boxes never decrease: skip the bands above the rectangle.
  const box* r = std::partition_point(static_cast<const box*>(region.boxes), end, [&](const box& b) { return b.y2 <= y; });
  for (; r != end; ++r) {
    if (r->y2 <= y) continue;  // rest of a band already passed
    if (r->y1 > y) {
      // A gap above this band.
      part_out = true;
      if (part_in || r->y1 >= rect.y2) break;
      y = r->y1;
    }
    if (r->x2 <= x) continue;  // left of what is still to cover
    if (r->x1 > x) {
      part_out = true;  // a gap to the left
      if (part_in) break;
    }
    if (r->x1 < rect.x2) {
      part_in = true;
      if (part_out) break;
    }
    if (r->x2 >= rect.x2) {
      // This band covers the rest of the row: go on with the next one.
      y = r->y2;
      if (y >= rect.y2) break;
      x = rect.x1;
    } else {
      // The next box of the band leaves a gap.
      part_out = true;
      break;
    }
  }
  if (!part_in) return rect_out;
  return part_out || y < rect.y2 ? rect_part : rect_in;
}

void box_region_free(box_region& region) {
  std::free(region.boxes);
  region.boxes = nullptr;
  region.capacity = 0;
  region.count = 0;
  region.extents = box{};
}

}  // namespace jorm
