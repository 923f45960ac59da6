#include "core/change_tracker.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "runtime/time_base.h"

namespace jorm {

namespace {

Region moved(const Region& r, int dx, int dy) {
  Region out(r);
  out.translate(dx, dy);
  return out;
}

Region intersection(const Region& a, const Region& b) {
  Region out(a);
  out.intersect(b);
  return out;
}

std::int64_t area(const vopa_abi::Rect& r) {
  return static_cast<std::int64_t>(r.width) * static_cast<std::int64_t>(r.height);
}

// Rounds toward zero to a multiple of g.
std::int64_t to_grid(std::int64_t v, std::int64_t g) { return v / g * g; }

// The history window of a 200 ms tick; the relative clock never goes below
// 0, the modulo is kept non-negative all the same.
std::size_t slot_of(long long tick, long long slots) {
  return static_cast<std::size_t>((tick % slots + slots) % slots);
}

std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Many small changed pieces cost more in rectangle headers than the few
// unchanged pixels between them: grow each piece onto a coarse grid, first
// of 12 and then, when still fragmented, of 16 pixels, within the original
// bounding box.
void simplify(Region& region) {
  const std::int64_t grids[] = {12, 16};
  for (std::int64_t g : grids) {
    if (region.num_rects() < 5) return;
    std::vector<vopa_abi::Rect> rects;
    region.get_rects(rects, true, true, 0);
    Region grown;
    for (const vopa_abi::Rect& r : rects) {
      const std::int64_t x1 = to_grid(std::int64_t{r.left} - g, g);
      const std::int64_t y1 = to_grid(std::int64_t{r.top} - g, g);
      const std::int64_t x2 = to_grid(std::int64_t{r.left} + r.width + 2 * g - 1, g);
      const std::int64_t y2 = to_grid(std::int64_t{r.top} + r.height + 2 * g - 1, g);
      grown.add_rect({clamp32(x1), clamp32(y1), clamp32(x2 - x1), clamp32(y2 - y1)});
    }
    grown.intersect(Region(region.bounding_rect()));
    if (!grown.equals(region)) region.swap(grown);
  }
}

}  // namespace

void change_tracker::add_changed(const Region& region) { m_changed.add(region); }

void change_tracker::add_copied(const Region& destination, vopa_abi::Point delta) {
  if (!m_copies_accepted) {
    add_changed(destination);
    return;
  }
  if (destination.is_empty()) return;
  const int dx = delta.x, dy = delta.y;
  const Region source = moved(destination, -dx, -dy);
  const Region chained = intersection(source, m_copied);

  if (!chained.is_empty()) {
    // The new copy reads pixels that the pending copy wrote: those move on
    // from the pending copy's source with both deltas.
    m_changed.add(moved(intersection(m_changed, chained), dx, dy));
    Region copied = moved(chained, dx, dy);
    Region rest(destination);
    rest.add(m_copied);
    rest.subtract(copied);
    m_changed.add(rest);
    m_copied.swap(copied);
    m_delta = {m_delta.x + dx, m_delta.y + dy};
    return;
  }
  if (area(m_copied.bounding_rect()) > area(destination.bounding_rect())) {
    m_changed.add(destination);
    return;
  }
  m_changed.add(moved(intersection(m_changed, source), dx, dy));
  m_changed.add(m_copied);
  m_copied.assign(destination);
  m_delta = delta;
}

void change_tracker::age_history(long long now) {
  // Clear every window the clock has entered since the last call, all six
  // after a pause of a whole ring, so that no window keeps changes older
  // than the ring.
  const long long last_tick = m_last_time / slot_ms;
  const long long crossed = now / slot_ms - last_tick;
  const long long clear = std::min<long long>(crossed, history_slots);
  for (long long i = 1; i <= clear; ++i)
    m_history[slot_of(last_tick + i, history_slots)].clear();
}

bool change_tracker::get_update(update& u, const Region& clip) {
  m_copied.subtract(m_changed);

  u.changed.assign(m_changed);
  u.changed.intersect(clip);
  simplify(u.changed);
  u.copied.assign(m_copied);
  u.copied.subtract(u.changed);
  u.copied.intersect(clip);
  u.delta = m_delta;

  const long long now = vopa::relative_time();
  age_history(now);
  m_last_time = now;
  m_history[slot_of(now / slot_ms, history_slots)].add(u.changed);

  if (!m_copied.is_empty() && !m_lossy.is_empty()) {
    // Lossy pixels that the copy moves stay lossy at their new place.
    Region moving = intersection(m_lossy, moved(m_copied, -m_delta.x, -m_delta.y));
    m_lossy.subtract(moving);
    moving.translate(m_delta.x, m_delta.y);
    m_lossy.add(moving);
  }

  u.refresh.clear();
  if (!m_lossy.is_empty()) {
    u.refresh.assign(m_lossy);
    for (const Region& slot : m_history)
      if (!slot.is_empty()) u.refresh.subtract(slot);
    u.refresh.intersect(clip);
  }
  return !(u.refresh.is_empty() && u.changed.is_empty() && u.copied.is_empty());
}

Region change_tracker::commit(sent& s) {
  Region all(s.sent_exact);
  all.add(s.sent);
  all.add(s.sent_lossy);
  m_copied.subtract(all);
  m_changed.subtract(all);
  m_lossy.subtract(s.sent_exact);
  m_lossy.subtract(s.refreshed);
  m_lossy.add(s.sent_lossy);

  Region resent(s.sent_exact);
  resent.add(s.sent_lossy);
  for (auto node = m_lossy_list.begin(); node != m_lossy_list.end();) {
    node->area.subtract(resent);
    node->refreshed.subtract(resent);
    if (!s.refreshed.is_empty()) node->refreshed.add(intersection(s.refreshed, node->area));
    if (node->area.is_empty()) {
      node = m_lossy_list.erase(node);
    } else if (node->refreshed.equals(node->area)) {
      s.refresh_complete.add(node->area);
      node = m_lossy_list.erase(node);
    } else {
      ++node;
    }
  }
  if (!s.sent_lossy.is_empty()) m_lossy_list.push_back(lossy_node{s.sent_lossy, Region()});
  return all;
}

void change_tracker::clear() {
  m_changed.clear();
  m_copied.clear();
  m_lossy.clear();
  for (Region& slot : m_history) slot.clear();
  m_lossy_list.clear();
}

}  // namespace jorm
