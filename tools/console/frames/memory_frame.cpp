/*
 * Implements a frame as two pixel arrays of one size: drawing calls write the first and mark the
 * area they changed, and present copies that area to the second, which shown() returns. Rectangles
 * are clipped to the frame before they are used as indexes; the size is fixed at construction, so
 * clipping needs no lock. The lock is not recursive, so no method may call another locking one
 * while it holds it, and close and present call out to the viewer only after releasing it.
 */
#include "tools/console/frames/memory_frame.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace console_frames {

namespace {

std::size_t pixel_count(const vopa_abi::Size& size) {
  if (size.width <= 0 || size.height <= 0) return 0;
  // Widened before multiplying: the product of 50000 x 50000 does not fit 32 bits.
  return static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
}

}  // namespace

// The size is clamped first, as both arrays are sized from m_size: a negative side becomes 0, and
// a frame without pixels then fails every clip.
memory_frame::memory_frame(std::string name, const vopa_abi::Size& size, vopa_abi::input_event_ifc* input)
    : m_name(std::move(name)),
      m_size{std::max(size.width, 0), std::max(size.height, 0)},
      m_pixels(pixel_count(m_size), 0),
      m_shown(pixel_count(m_size), 0),
      m_input(input) {}

bool memory_frame::clip(vopa_abi::Rect& r) const {
  // In 64 bits, since left plus width can pass the 32-bit range. In a 100 x 50 frame {-10, 40, 30,
  // 20} becomes {0, 40, 20, 10}; a zero or negative side gives false and leaves r as it was.
  const std::int64_t left = std::max<std::int64_t>(r.left, 0);
  const std::int64_t top = std::max<std::int64_t>(r.top, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{r.left} + r.width, m_size.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{r.top} + r.height, m_size.height);
  if (right <= left || bottom <= top) return false;
  r = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
       static_cast<std::int32_t>(bottom - top)};
  return true;
}

void memory_frame::touch(const vopa_abi::Rect& r) { m_changed.merge(r); }

std::int32_t memory_frame::version() { return interface_version; }

std::int32_t memory_frame::close() {
  vopa_abi::refc_obj<vopa_abi::input_event_ifc> input;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_closed = true;
    // The swap leaves m_input empty, so input() gives nothing from now on and a second close has
    // nothing to release. The pixels stay readable.
    input.swap(m_input);
  }
  // Released outside the lock: the last reference may end the viewer.
  return 0;
}

std::int32_t memory_frame::fill_rect(const vopa_abi::Rect& rect, std::uint32_t pixel) {
  vopa_abi::Rect r = rect;
  // A rectangle wholly outside is no error: the answer is 0 and nothing is marked for the next
  // present.
  if (!clip(r)) return 0;
  std::lock_guard<std::mutex> hold(m_lock);
  for (std::int32_t y = r.top; y < r.top + r.height; ++y) {
    std::uint32_t* row = m_pixels.data() + static_cast<std::size_t>(y) * m_size.width;
    std::fill(row + r.left, row + r.left + r.width, pixel);
  }
  touch(r);
  return 0;
}

std::int32_t memory_frame::put_pixels(const vopa_abi::Rect& rect, const std::uint8_t* pixels, std::int32_t stride) {
  if (!pixels || rect.width <= 0 || rect.height <= 0 || stride < rect.width * 4) return 1;
  vopa_abi::Rect r = rect;
  if (!clip(r)) return 0;
  std::lock_guard<std::mutex> hold(m_lock);
  for (std::int32_t y = r.top; y < r.top + r.height; ++y) {
    // Offsets count from the caller's rectangle, not the clipped one: with rect.left at -2 and a
    // width of 4, each row skips 8 bytes and copies 2 pixels.
    const std::uint8_t* from = pixels + static_cast<std::size_t>(y - rect.top) * stride +
                               static_cast<std::size_t>(r.left - rect.left) * 4;
    std::memcpy(m_pixels.data() + static_cast<std::size_t>(y) * m_size.width + r.left, from,
                static_cast<std::size_t>(r.width) * 4);
  }
  touch(r);
  return 0;
}

std::int32_t memory_frame::copy_rect(const vopa_abi::Rect& source, const vopa_abi::Point& destination) {
  // The pixels that both the source and its destination hold.
  vopa_abi::Rect from = source;
  if (!clip(from)) return 0;
  // The destination moves by as much as clipping moved the source's corner, so that each pixel
  // keeps its target.
  vopa_abi::Rect to{destination.x + (from.left - source.left), destination.y + (from.top - source.top),
                    from.width, from.height};
  const vopa_abi::Rect wanted = to;
  if (!clip(to)) return 0;
  // What clipping cut off the destination's left and top is skipped in the source too: {0, 0, 10,
  // 10} copied to (-3, 0) reads {3, 0, 7, 10} and writes {0, 0, 7, 10}.
  from.left += to.left - wanted.left;
  from.top += to.top - wanted.top;
  from.width = to.width;
  from.height = to.height;
  std::lock_guard<std::mutex> hold(m_lock);
  // Through a copy: the two areas may overlap.
  std::vector<std::uint32_t> area(static_cast<std::size_t>(from.width) * from.height);
  for (std::int32_t y = 0; y < from.height; ++y)
    std::memcpy(area.data() + static_cast<std::size_t>(y) * from.width,
                m_pixels.data() + static_cast<std::size_t>(from.top + y) * m_size.width + from.left,
                static_cast<std::size_t>(from.width) * 4);
  for (std::int32_t y = 0; y < to.height; ++y)
    std::memcpy(m_pixels.data() + static_cast<std::size_t>(to.top + y) * m_size.width + to.left,
                area.data() + static_cast<std::size_t>(y) * to.width, static_cast<std::size_t>(to.width) * 4);
  touch(to);
  return 0;
}

std::int32_t memory_frame::copy_frame(const vopa_abi::Rect& rect, vopa_abi::image_frame_ifc* other) {
  // A null pointer fails the cast too and answers 1. Frames of different sizes answer 0 with
  // nothing copied.
  auto* from = dynamic_cast<memory_frame*>(other);
  if (!from || from == this) return 1;
  if (from->m_size.width != m_size.width || from->m_size.height != m_size.height) return 0;
  vopa_abi::Rect r = rect;
  if (!clip(r)) return 0;
  // Through a buffer, so that the two frames' locks are taken one after the other: two threads
  // copying in opposite directions cannot block each other.
  std::vector<std::uint32_t> area(static_cast<std::size_t>(r.width) * r.height);
  from->read_pixels(r, reinterpret_cast<std::uint8_t*>(area.data()), r.width * 4);
  return put_pixels(r, reinterpret_cast<const std::uint8_t*>(area.data()), r.width * 4);
}

std::int32_t memory_frame::present_simple() { return present(nullptr); }

// The address holds for the frame's whole life, as nothing resizes m_pixels.
std::uint8_t* memory_frame::get_buffer() { return reinterpret_cast<std::uint8_t*>(m_pixels.data()); }

std::int32_t memory_frame::read_pixels(const vopa_abi::Rect& rect, std::uint8_t* pixels, std::int32_t stride) {
  if (!pixels || rect.width <= 0 || rect.height <= 0 || stride < rect.width * 4) return 1;
  vopa_abi::Rect r = rect;
  // Only a rectangle inside the frame can be read whole.
  if (!clip(r) || r.left != rect.left || r.top != rect.top || r.width != rect.width || r.height != rect.height)
    return 1;
  std::lock_guard<std::mutex> hold(m_lock);
  for (std::int32_t y = 0; y < r.height; ++y)
    std::memcpy(pixels + static_cast<std::size_t>(y) * stride,
                m_pixels.data() + static_cast<std::size_t>(r.top + y) * m_size.width + r.left,
                static_cast<std::size_t>(r.width) * 4);
  return 0;
}

std::int32_t memory_frame::set_display_flag(bool local_cursor) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_local_cursor = local_cursor;
  return 0;
}

std::int32_t memory_frame::set_cursor(const vopa_abi::Size& size, const vopa_abi::Point& hot_spot,
                                      const void* pixels) {
  // A cursor above 128 on a side is ignored with answer 0 and the former one stays; 128 x 128 is
  // still taken. An empty size may come with null pixels and clears the stored cursor.
  if (size.width > max_cursor_side || size.height > max_cursor_side) return 0;
  if (size.width < 0 || size.height < 0 || (!pixels && pixel_count(size) > 0)) return 1;
  std::lock_guard<std::mutex> hold(m_lock);
  const auto* from = static_cast<const std::uint32_t*>(pixels);
  m_cursor.assign(from, from + pixel_count(size));
  m_cursor_size = size;
  m_cursor_hot_spot = hot_spot;
  return 0;
}

std::int32_t memory_frame::present(vopa_abi::image_frame_presented* done) {
  const vopa_abi::refc_obj<vopa_abi::image_frame_presented> record(done);
  {
    // The lock ends with this block, before presented() is called, as that may call back into the
    // frame.
    std::lock_guard<std::mutex> hold(m_lock);
    vopa_abi::Rect r = m_changed;
    // The reset value {0, 0, -1, -1} fails the clip, so a present without drawing before it copies
    // nothing but still counts.
    if (clip(r)) {
      for (std::int32_t y = r.top; y < r.top + r.height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * m_size.width + r.left;
        std::memcpy(m_shown.data() + at, m_pixels.data() + at, static_cast<std::size_t>(r.width) * 4);
      }
    }
    m_changed = {0, 0, -1, -1};
    ++m_presents;
  }
  // Shown at once: there is no screen to wait for.
  if (record) record->presented();
  return 0;
}

bool memory_frame::closed() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_closed;
}

std::vector<std::uint32_t> memory_frame::shown() const {
  std::lock_guard<std::mutex> hold(m_lock);
  // Returned as a copy, so a later present does not change what the caller holds.
  return m_shown;
}

std::int32_t memory_frame::presents() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_presents;
}

vopa_abi::refc_obj<vopa_abi::input_event_ifc> memory_frame::input() const {
  std::lock_guard<std::mutex> hold(m_lock);
  // The caller gets a reference of its own, which outlasts a close that empties m_input.
  return m_input;
}

bool memory_frame::local_cursor() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_local_cursor;
}

vopa_abi::Size memory_frame::cursor_size() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_cursor_size;
}

vopa_abi::Point memory_frame::cursor_hot_spot() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_cursor_hot_spot;
}

}  // namespace console_frames
