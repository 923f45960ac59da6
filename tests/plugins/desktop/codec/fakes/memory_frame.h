/*
 * Carries out a host frame's drawing calls on a plain vector of pixels and keeps counts and copies
 * of what it was given. A drawing call is checked against the frame's bounds before it takes the
 * lock and touches a pixel; a refused one goes through `bad`, which counts it and gives the error
 * status. The test side reads results back as copies made under the same lock, so a decoder may
 * draw on another thread meanwhile. Presents only pile up completion records, which stay until
 * `finish_presents` hands them back.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "image/rect.h"
#include "plugin_abi/image_frame_ifc.h"
#include "plugin_abi/image_frame_presented.h"
#include "plugin_abi/refc_obj.h"

namespace jorm_test {

// A frame of the host in memory: 32-bit pixels, row after row. Drawing
// calls outside the frame change nothing and are counted in `bad_calls`,
// so a test sees a decoder that draws where it must not. Presents are
// counted, and their completion records kept until the test finishes them.
// Counted like the host's frames: it deletes itself at the last release.
class memory_frame final : public vopa_abi::image_frame_ifc {
 public:
  // The product is formed in std::size_t, so 65536 x 65536 gives 4294967296 instead of overflowing
  // 32 bits. Neither side may be negative, since the cast would turn it into a huge count. Another
  // `version` lets a test pose as a frame with a different interface version.
  memory_frame(std::int32_t width, std::int32_t height, std::int32_t version = interface_version)
      : m_width(width), m_height(height), m_version(version),
        m_pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {}
  ~memory_frame() = default;

  // --- test side
  std::int32_t width() const { return m_width; }
  std::int32_t height() const { return m_height; }
  std::uint32_t pixel(std::int32_t x, std::int32_t y) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pixels[index(x, y)];
  }
  std::vector<std::uint32_t> pixels() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pixels;
  }
  int presents() const { return m_presents.load(); }
  int closes() const { return m_closes.load(); }
  int bad_calls() const { return m_bad_calls.load(); }
  int put_calls() const { return m_put_calls.load(); }
  int fill_calls() const { return m_fill_calls.load(); }
  // The rectangles of put_pixels, in order.
  std::vector<vopa_abi::Rect> put_rects() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_put_rects;
  }
  bool display_flag() const { return m_display_flag.load(); }
  int display_flag_calls() const { return m_display_flag_calls.load(); }
  int cursor_calls() const { return m_cursor_calls.load(); }
  vopa_abi::Size cursor_size() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_cursor_size;
  }
  vopa_abi::Point cursor_hot_spot() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_cursor_hot_spot;
  }
  std::vector<std::uint32_t> cursor_pixels() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_cursor_pixels;
  }
  // Completion records not yet finished.
  std::size_t pending_presents() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_done.size();
  }
  // Tells every kept completion record that its frame was shown (when
  // `shown`), then gives it back.
  void finish_presents(bool shown = true) {
    // The records are swapped out under the lock and called after it is released: `presented` may
    // lead back into this frame, for example to `present`, and the mutex is not recursive. A
    // record added during the loop lands in the emptied `m_done` and waits for the next call.
    std::vector<vopa_abi::refc_obj<vopa_abi::image_frame_presented>> done;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      done.swap(m_done);
    }
    for (auto& d : done) {
      if (shown) d->presented();
      d.reset();
    }
  }
  void set_pixel(std::int32_t x, std::int32_t y, std::uint32_t value) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_pixels[index(x, y)] = value;
  }

  // --- the frame interface
  std::int32_t add_ref() override {
    m_refs.fetch_add(1);
    return 0;
  }
  std::int32_t release() override {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // Nothing may touch a member after the delete, which is why the status is a constant.
    if (m_refs.fetch_sub(1) == 1) delete this;
    return 0;
  }
  std::int32_t version() override { return m_version; }
  std::int32_t close() override {
    // Closing is only counted; the pixels stay usable, and the frame's life ends through `release`
    // alone.
    m_closes.fetch_add(1);
    return 0;
  }
  std::int32_t fill_rect(const vopa_abi::Rect& r, std::uint32_t value) override {
    m_fill_calls.fetch_add(1);
    if (!inside(r)) return bad();
    std::lock_guard<std::mutex> hold(m_lock);
    for (std::int32_t y = 0; y < r.height; ++y)
      for (std::int32_t x = 0; x < r.width; ++x) m_pixels[index(r.left + x, r.top + y)] = value;
    return 0;
  }
  std::int32_t put_pixels(const vopa_abi::Rect& r, const std::uint8_t* pixels,
                          std::int32_t stride) override {
    m_put_calls.fetch_add(1);
    // `stride` is in bytes and may exceed the row's 4 bytes per pixel, but not fall below it: a
    // rectangle 10 pixels wide needs at least 40. A negative stride is refused by the same test.
    if (!inside(r) || !pixels || stride < r.width * 4) return bad();
    std::lock_guard<std::mutex> hold(m_lock);
    // Recorded after the check, while `m_put_calls` was raised before it, so refused calls make
    // `put_calls` larger than the number of `put_rects`.
    m_put_rects.push_back(r);
    for (std::int32_t y = 0; y < r.height; ++y)
      std::memcpy(&m_pixels[index(r.left, r.top + y)], pixels + static_cast<std::size_t>(y) * stride,
                  static_cast<std::size_t>(r.width) * 4);
    return 0;
  }
  std::int32_t copy_rect(const vopa_abi::Rect& source, const vopa_abi::Point& to) override {
    const vopa_abi::Rect target{to.x, to.y, source.width, source.height};
    if (!inside(source) || !inside(target)) return bad();
    std::lock_guard<std::mutex> hold(m_lock);
    // Example: moving the first two pixels of the row 1 2 3 one to the right gives 1 1 2; reading
    // from `m_pixels` while writing it would give 1 1 1.
    const std::vector<std::uint32_t> before = m_pixels;  // overlapping areas copy as a whole
    for (std::int32_t y = 0; y < source.height; ++y)
      for (std::int32_t x = 0; x < source.width; ++x)
        m_pixels[index(to.x + x, to.y + y)] = before[index(source.left + x, source.top + y)];
    return 0;
  }
  std::int32_t copy_frame(const vopa_abi::Rect& r, vopa_abi::image_frame_ifc* other) override {
    // The cast is unchecked, so `other` must be a memory_frame or null.
    auto* from = static_cast<memory_frame*>(other);
    if (!from || !inside(r)) return bad();
    // A frame of another size is no error here: the call reports success, copies nothing and
    // leaves `bad_calls` alone.
    if (from->m_width != m_width || from->m_height != m_height) return 0;
    // The source is copied under its own lock, which is free again before this frame's lock is
    // taken. Two frames copying from each other therefore cannot deadlock, and a frame may even
    // copy from itself.
    const std::vector<std::uint32_t> source = from->pixels();
    std::lock_guard<std::mutex> hold(m_lock);
    for (std::int32_t y = 0; y < r.height; ++y)
      for (std::int32_t x = 0; x < r.width; ++x)
        m_pixels[index(r.left + x, r.top + y)] = source[index(r.left + x, r.top + y)];
    return 0;
  }
  std::int32_t present_simple() override { return present(nullptr); }
  std::uint8_t* get_buffer() override { return reinterpret_cast<std::uint8_t*>(m_pixels.data()); }
  std::int32_t read_pixels(const vopa_abi::Rect& r, std::uint8_t* pixels, std::int32_t stride) override {
    if (!inside(r) || !pixels || stride < r.width * 4) return bad();
    std::lock_guard<std::mutex> hold(m_lock);
    for (std::int32_t y = 0; y < r.height; ++y)
      std::memcpy(pixels + static_cast<std::size_t>(y) * stride, &m_pixels[index(r.left, r.top + y)],
                  static_cast<std::size_t>(r.width) * 4);
    return 0;
  }
  std::int32_t set_display_flag(bool flag) override {
    m_display_flag_calls.fetch_add(1);
    m_display_flag.store(flag);
    return 0;
  }
  std::int32_t set_cursor(const vopa_abi::Size& size, const vopa_abi::Point& hot_spot,
                          const void* pixels) override {
    m_cursor_calls.fetch_add(1);
    // Null pixels are accepted only for an empty cursor. The range given to `assign` is then empty
    // too, so the earlier cursor's pixels are dropped.
    if (size.width < 0 || size.height < 0 || (!pixels && size.width * size.height > 0)) return bad();
    std::lock_guard<std::mutex> hold(m_lock);
    m_cursor_size = size;
    m_cursor_hot_spot = hot_spot;
    const auto* p = static_cast<const std::uint32_t*>(pixels);
    m_cursor_pixels.assign(p, p + static_cast<std::size_t>(size.width) * size.height);
    return 0;
  }
  std::int32_t present(vopa_abi::image_frame_presented* done) override {
    m_presents.fetch_add(1);
    std::lock_guard<std::mutex> hold(m_lock);
    // A present without a record, as `present_simple` makes, still counts in `m_presents` but
    // leaves nothing for `finish_presents`.
    if (done) m_done.emplace_back(done);
    return 0;
  }

 private:
  // Position in row order: x 3, y 2 in a frame 10 wide is 23. There is no bounds check, so `pixel`
  // and `set_pixel` need coordinates inside the frame.
  std::size_t index(std::int32_t x, std::int32_t y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x);
  }
  // The sums are 64-bit, so a left edge of 2147483647 with width 1 is refused instead of wrapping
  // to a negative value. An empty rectangle passes, even right at the far edge.
  bool inside(const vopa_abi::Rect& r) const {
    return r.left >= 0 && r.top >= 0 && r.width >= 0 && r.height >= 0 &&
           static_cast<std::int64_t>(r.left) + r.width <= m_width &&
           static_cast<std::int64_t>(r.top) + r.height <= m_height;
  }
  std::int32_t bad() {
    m_bad_calls.fetch_add(1);
    return 1;
  }

  const std::int32_t m_width;
  const std::int32_t m_height;
  const std::int32_t m_version;
  // Guards the pixels, the recorded rectangles, the completion records and the cursor data. The
  // counters are atomics and are read without it.
  mutable std::mutex m_lock;
  std::vector<std::uint32_t> m_pixels;
  std::vector<vopa_abi::Rect> m_put_rects;
  std::vector<vopa_abi::refc_obj<vopa_abi::image_frame_presented>> m_done;
  vopa_abi::Size m_cursor_size;
  vopa_abi::Point m_cursor_hot_spot;
  std::vector<std::uint32_t> m_cursor_pixels;
  // Starts at 0, not 1: the creator owns no reference until something calls `add_ref`, and the
  // first matching release deletes the frame.
  std::atomic<int> m_refs{0};
  std::atomic<int> m_presents{0};
  std::atomic<int> m_closes{0};
  std::atomic<int> m_bad_calls{0};
  std::atomic<int> m_put_calls{0};
  std::atomic<int> m_fill_calls{0};
  std::atomic<int> m_display_flag_calls{0};
  std::atomic<bool> m_display_flag{false};
  std::atomic<int> m_cursor_calls{0};
};

}  // namespace jorm_test
