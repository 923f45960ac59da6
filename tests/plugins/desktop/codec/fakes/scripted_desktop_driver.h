/*
 * Plays a test's script to the encoder: each grab takes one step from a queue, applies it to an
 * in-memory frame and returns that frame with its news set. One mutex guards the queue, the
 * settings and the recorded calls, so the test can add steps and read copies while the encoder's
 * thread grabs. The frame itself outlives a grab and is replaced only by a resize step, so pixels,
 * focus and capture mode carry over from step to step. Public methods take the lock themselves, so
 * one that holds it must not call another.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drivers/desktop_driver.h"
#include "drivers/desktop_frame.h"
#include "image/rect.h"
#include "region/region.h"
#include "runtime/refc_obj.h"

namespace jorm_test {

// A frame over its own 32-bit pixels (the default format, rows without
// padding).
class scripted_frame : public jorm::desktop_frame {
 public:
  // A negative side counts as 0 for the buffer, but `width` and `height` keep the value given: -1
  // x 480 has no pixels and still reports width -1.
  scripted_frame(std::int32_t w, std::int32_t h)
      : m_pixels(static_cast<std::size_t>(w > 0 ? w : 0) * static_cast<std::size_t>(h > 0 ? h : 0)) {
    width = w;
    height = h;
  }

  // The stride is in bytes: a frame 640 wide reports 2560.
  unsigned char* pixels(int& stride) override {
    stride = width * 4;
    return reinterpret_cast<unsigned char*>(m_pixels.data());
  }
  vopa_abi::Rect focus_rect() override { return focus; }

  // Unchecked, so x and y must lie inside the frame; `fill` clips before it calls this.
  std::uint32_t& at(std::int32_t x, std::int32_t y) {
    return m_pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)];
  }
  // Fills the part of r inside the frame with one 0x00RRGGBB colour.
  void fill(const vopa_abi::Rect& r, std::uint32_t colour) {
    // Clipping example: left -5 with width 10 paints columns 0 to 4. Filling reports nothing to
    // the encoder; the step must also name the area in `changed`.
    for (std::int32_t y = r.top < 0 ? 0 : r.top; y < r.top + r.height && y < height; ++y)
      for (std::int32_t x = r.left < 0 ? 0 : r.left; x < r.left + r.width && x < width; ++x)
        at(x, y) = colour;
  }

  vopa_abi::Rect focus{0, 0, -1, -1};

 private:
  std::vector<std::uint32_t> m_pixels;
};

// What one grab reports, in this order: an error instead of a frame, a new
// size (a new frame, all of it changed), a paint of the pixels, the changed
// and copied areas, pointer, cursor and clipboard news.
struct grab_step {
  // Such a step is used up by the throw, and its other fields are not applied.
  std::optional<std::uint32_t> error_delay;  // throws grab_error(delay)
  std::optional<vopa_abi::Size> resize;
  // Runs after a resize, so it gets the new frame. The driver's lock is held meanwhile: a paint
  // that calls `script` or a getter such as `grabs` would deadlock.
  std::function<void(scripted_frame&)> paint;
  // Added to the whole-frame change that a resize reports by itself. `delta` counts only when
  // `copied` is not empty.
  jorm::Region changed;
  jorm::Region copied;
  vopa_abi::Point delta;
  std::optional<vopa_abi::Point> pointer;
  std::optional<jorm::cursor_record> cursor;
  std::optional<std::string> clipboard;
  // Left unset, the frame keeps the focus of an earlier step, as it does with `capture_mode`; a
  // resize brings a new frame with the default focus.
  std::optional<vopa_abi::Rect> focus;
  std::optional<std::uint32_t> capture_mode;
};

// A desktop driver whose grabs a test scripts and which records what the
// encoder injects. Scripting and reading may happen on the test's thread
// while the encoder's thread calls the driver. A grab without a scripted
// step reports no change; the first grab of a frame reports all of it
// changed.
class scripted_desktop_driver : public jorm::desktop_driver {
 public:
  struct mouse_call {
    int buttons;
    vopa_abi::Point position;
    // Compares the position by its coordinates, so it does not depend on an equality operator of
    // Point.
    bool operator==(const mouse_call& o) const {
      return buttons == o.buttons && position.x == o.position.x && position.y == o.position.y;
    }
  };
  struct key_call {
    bool down;
    std::uint16_t kind;
    std::uint32_t key;
    bool operator==(const key_call&) const = default;
  };

  // Calls `new_frame` without the lock, which is fine as no other thread can know the driver yet.
  explicit scripted_desktop_driver(std::int32_t w = 640, std::int32_t h = 480) { new_frame(w, h); }

  // --- scripting
  void script(grab_step step) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_steps.push_back(std::move(step));
  }
  void set_user_active(bool active) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_user_active = active;
  }
  // get_frame_info answers false while off.
  void set_has_frame(bool on) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_has_frame = on;
  }
  // The area get_frame_info reports (the frame's size at (0, 0) until set).
  void set_area(const vopa_abi::Rect& area) {
    // Holds until the next resize step, when `new_frame` sets the area back to the frame's size at
    // (0, 0).
    std::lock_guard<std::mutex> hold(m_lock);
    m_area = area;
  }

  // --- what was called
  std::vector<mouse_call> mouse_calls() const { return locked(m_mouse); }
  std::vector<key_call> key_calls() const { return locked(m_keys); }
  std::vector<std::string> clipboard_calls() const { return locked(m_clipboard); }
  std::vector<std::string> monitor_calls() const { return locked(m_monitors); }
  std::vector<std::string> calls() const { return locked(m_calls); }
  int grabs() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_grabs;
  }
  int stops() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_stops;
  }
  std::size_t steps_left() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_steps.size();
  }
  jorm::encoder_settings last_settings() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return settings;
  }

  // --- desktop_driver
  void restart() override {
    // `note` has released the lock before the base class runs, so its restart can call the locking
    // overrides here.
    note("restart");
    desktop_driver::restart();
  }
  bool get_frame_info(vopa_abi::Rect* area, jorm::pixel_format* format) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back("get_frame_info");
    // The call is already recorded at this point, so a test sees it even when the answer is false.
    // Either pointer may be null.
    if (!m_has_frame) return false;
    if (area) *area = m_area;
    if (format) *format = m_frame->format;
    return true;
  }
  void select_monitor(const std::string& name) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back("select_monitor");
    m_monitors.push_back(name);
  }
  void stop() override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back("stop");
    ++m_stops;
  }
  void mouse_event(int buttons, const vopa_abi::Point* position) override {
    std::lock_guard<std::mutex> hold(m_lock);
    // A null position is stored as a default Point, so the record does not show that none was
    // given. Mouse, key and clipboard events stay out of `m_calls`; their order against `stop` or
    // `select_monitor` cannot be read from it.
    m_mouse.push_back(mouse_call{buttons, position ? *position : vopa_abi::Point{}});
  }
  void key_event(bool down, std::uint16_t kind, std::uint32_t key) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_keys.push_back(key_call{down, kind, key});
  }
  void set_clipboard(const std::string& text) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_clipboard.push_back(text);
  }
  void set_settings(const jorm::encoder_settings& new_settings) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back("set_settings");
    settings = new_settings;
  }
  // Both arguments are ignored: the grab never waits for a step to arrive.
  vopa::refc_obj<jorm::desktop_frame> grab(int, const vopa_abi::Rect*) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_grabs;
    scripted_frame& f = *m_frame;
    // The news of the last grab goes first, because the frame is reused and a flag left set would
    // be reported again.
    f.clear();
    f.position_changed = false;
    f.shape_changed = false;
    f.clipboard_tracker::changed = false;
    if (m_fresh) {
      f.add_changed(jorm::Region(vopa_abi::Rect{0, 0, f.width, f.height}));
      m_fresh = false;
    }
    if (m_steps.empty()) return vopa::refc_obj<jorm::desktop_frame>(m_frame.get());
    // Taken off the queue before anything can throw, so after an error the next grab goes on with
    // the following step.
    grab_step step = std::move(m_steps.front());
    m_steps.pop_front();
    if (step.error_delay) throw jorm::desktop_frame::grab_error(*step.error_delay);
    if (step.resize) {
      new_frame(step.resize->width, step.resize->height);
      // The whole area is reported right here; with the flag left set by `new_frame` the next grab
      // would report it a second time.
      m_fresh = false;
      m_frame->add_changed(
          jorm::Region(vopa_abi::Rect{0, 0, step.resize->width, step.resize->height}));
    }
    // Read again from `m_frame`, since a resize has replaced the frame and `f` may refer to one
    // already deleted.
    scripted_frame& g = *m_frame;
    if (step.paint) step.paint(g);
    if (!step.copied.is_empty()) g.add_copied(step.copied, step.delta);
    if (!step.changed.is_empty()) g.add_changed(step.changed);
    if (step.pointer) {
      g.position = *step.pointer;
      g.position_changed = true;
    }
    if (step.cursor) {
      g.cursor = *step.cursor;
      g.shape_changed = true;
    }
    if (step.clipboard) {
      g.text = *step.clipboard;
      g.clipboard_tracker::changed = true;
    }
    if (step.focus) g.focus = *step.focus;
    if (step.capture_mode) g.capture_mode = *step.capture_mode;
    // The same object comes back until a resize, so a frame the caller still holds changes with
    // the next grab.
    return vopa::refc_obj<jorm::desktop_frame>(m_frame.get());
  }
  bool user_active() override {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_user_active;
  }
  void notify() override { note("notify"); }
  void grab_is_slow() override { note("grab_is_slow"); }

  // The current frame; touch it only while the encoder cannot grab.
  scripted_frame& frame() { return *m_frame; }

 private:
  // Does not lock: `grab` calls it with the lock held, and the mutex is not recursive.
  void new_frame(std::int32_t w, std::int32_t h) {
    m_frame = vopa::refc_obj<scripted_frame>(new scripted_frame(w, h));
    m_area = vopa_abi::Rect{0, 0, w, h};
    m_fresh = true;
  }
  // For methods that only record their name. It takes the lock, so methods already holding it push
  // to `m_calls` directly.
  void note(const char* what) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back(what);
  }
  // The argument is only a reference until the lock is held; the returned copy is made before the
  // lock is released.
  template <class T>
  std::vector<T> locked(const std::vector<T>& v) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return v;
  }

  mutable std::mutex m_lock;
  vopa::refc_obj<scripted_frame> m_frame;
  vopa_abi::Rect m_area;
  bool m_fresh = true;
  bool m_has_frame = true;
  bool m_user_active = false;
  std::deque<grab_step> m_steps;
  int m_grabs = 0;
  int m_stops = 0;
  std::vector<mouse_call> m_mouse;
  std::vector<key_call> m_keys;
  std::vector<std::string> m_clipboard;
  std::vector<std::string> m_monitors;
  std::vector<std::string> m_calls;
};

}  // namespace jorm_test
