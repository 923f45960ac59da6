/*
 * Records what a decoder does with its transport so that a test can check it afterwards. Calls
 * from the decoder append to lists, strings and counters, and the test reads them back as copies,
 * so a result it holds does not change under it. Frame requests are either granted with a memory
 * frame or refused according to the settings, and are listed in both cases. Nothing is passed on
 * to a real connection or display.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "fakes/memory_frame.h"
#include "image/rect.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/refc_obj.h"

namespace jorm_test {

// A decoder's transport that keeps everything: the bytes sent and recorded,
// every report, and the memory frames it allocates. The decoder calls it on
// its executor while a test reads it, so every field sits behind one lock.
class capture_transport final : public jorm::decoder::transport {
 public:
  // One alloc_frame call, with its arguments as the decoder gave them.
  struct allocation {
    vopa_abi::Size size;
    std::int32_t index = 0;
    vopa_abi::input_event_ifc* input = nullptr;
    vopa_abi::refc_obj<memory_frame> frame;  // empty when refused
  };
  // The three flags of one set_keyboard_flags call, kept together; the defaulted equality lets a
  // test compare them in one step.
  struct keyboard_flags {
    bool input_mode = false;
    bool unicode_keys = false;
    bool unicode_clipboard = false;
    bool operator==(const keyboard_flags&) const = default;
  };

  // --- settings (before the decoder runs)
  std::int32_t frame_version = vopa_abi::image_frame_ifc::interface_version;
  // Refuses every frame whatever its size; the calls still appear in allocations().
  bool refuse_frames = false;
  // Frames of more pixels than this are refused (a fuzzer's bound on memory).
  std::int64_t largest_frame = -1;

  // --- what the decoder did
  std::string sent() const { return locked(m_sent); }
  int sends() const { return locked(m_sends); }
  std::string recorded() const { return locked(m_recorded); }
  std::vector<std::int32_t> states() const { return locked(m_states); }
  std::vector<vopa_abi::Size> sizes() const { return locked(m_sizes); }
  std::vector<vopa_abi::Rect> visible_areas() const { return locked(m_visible_areas); }
  std::vector<bool> black_screens() const { return locked(m_black_screens); }
  std::vector<std::int32_t> drivers() const { return locked(m_drivers); }
  std::vector<std::string> names() const { return locked(m_names); }
  std::vector<keyboard_flags> keyboards() const { return locked(m_keyboards); }
  std::vector<bool> clipboard_enabled() const { return locked(m_clipboard); }
  std::vector<bool> control_enabled() const { return locked(m_control); }
  int closes() const { return locked(m_closes); }
  std::vector<allocation> allocations() const { return locked(m_allocations); }
  // The newest frame allocated for index, or null.
  memory_frame* frame(std::int32_t index) const {
    std::lock_guard<std::mutex> hold(m_lock);
    // Searches from the back because an index can be allocated again, for example after a size
    // change. If the newest request for the index was refused the result is null, even when an
    // older one was granted. The pointer is a borrowed one: the entry in m_allocations holds the
    // reference.
    for (auto it = m_allocations.rbegin(); it != m_allocations.rend(); ++it)
      if (it->index == index) return it->frame.get_or_null();
    return nullptr;
  }
  // Takes the bytes sent so far.
  std::string take_sent() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string out;
    // Leaves m_sent empty but does not touch m_sends, which goes on counting from the start.
    out.swap(m_sent);
    return out;
  }

  // --- the transport
  void send(const vopa::netbuf& bytes) override {
    std::lock_guard<std::mutex> hold(m_lock);
    // Calls are joined without a boundary: sends of 3 and 5 bytes read back as one string of 8
    // bytes, with sends() at 2.
    m_sent += bytes.to_string();
    ++m_sends;
  }
  // Only counts, so a test can tell a repeated close from a single one; later sends are still
  // recorded.
  void close() override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_closes;
  }
  void record(const vopa::netbuf& bytes) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_recorded += bytes.to_string();
  }
  vopa_abi::refc_obj<vopa_abi::image_frame_ifc> alloc_frame(const vopa_abi::Size& size,
                                                            std::int32_t index,
                                                            vopa_abi::input_event_ifc* input) override {
    std::lock_guard<std::mutex> hold(m_lock);
    allocation a{size, index, input, {}};
    // A negative limit means none, and a frame of exactly the limit is granted: with 1000, 40x25
    // passes and 41x25 (1025) is refused. The product is taken in 64 bits so that huge sizes do
    // not overflow before the comparison.
    const bool too_big = largest_frame >= 0 && std::int64_t{size.width} * size.height > largest_frame;
    if (!refuse_frames && !too_big) a.frame = vopa_abi::refc_obj<memory_frame>(
        new memory_frame(size.width, size.height, frame_version));
    // Listed before returning, refused or not, so the order and number of entries match the
    // decoder's requests.
    m_allocations.push_back(a);
    // The decoder gets the same frame object that the list holds, so a test sees what is drawn
    // into it; after a refusal this is an empty reference.
    return vopa_abi::refc_obj<vopa_abi::image_frame_ifc>(a.frame.get_or_null());
  }
  vopa_abi::refc_obj<vopa_abi::image_frame_ifc> reserved() override { return {}; }
  // This and the setters below append each value, repeated ones included, so a test can check the
  // order of reports and not just the last one.
  void set_state(std::int32_t state) override { push(m_states, state); }
  void set_visible_area(const vopa_abi::Rect& area) override { push(m_visible_areas, area); }
  void set_framebuffer_size(const vopa_abi::Size& size) override { push(m_sizes, size); }
  void set_black_screen(bool on) override { push(m_black_screens, on); }
  void set_desktop_driver(std::int32_t id) override { push(m_drivers, id); }
  void set_server_name(const std::string& name) override { push(m_names, name); }
  void set_keyboard_flags(bool input_mode, bool unicode_keys, bool unicode_clipboard) override {
    push(m_keyboards, keyboard_flags{input_mode, unicode_keys, unicode_clipboard});
  }
  void set_clipboard_enabled(bool on) override { push(m_clipboard, on); }
  void set_control_enabled(bool on) override { push(m_control, on); }
  void fullscreen_event() override {}

 private:
  // Copies the field while holding the lock. Two getters called in a row lock separately, so the
  // decoder may have reported more in between. The mutex is not recursive: code that already holds
  // m_lock must use the fields directly.
  template <class T>
  T locked(const T& field) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return field;
  }
  template <class T, class V>
  void push(std::vector<T>& list, const V& value) {
    std::lock_guard<std::mutex> hold(m_lock);
    list.push_back(value);
  }

  // Mutable so that the const getters can lock it.
  mutable std::mutex m_lock;
  std::string m_sent;
  int m_sends = 0;
  std::string m_recorded;
  std::vector<std::int32_t> m_states;
  std::vector<vopa_abi::Size> m_sizes;
  std::vector<vopa_abi::Rect> m_visible_areas;
  std::vector<bool> m_black_screens;
  std::vector<std::int32_t> m_drivers;
  std::vector<std::string> m_names;
  std::vector<keyboard_flags> m_keyboards;
  std::vector<bool> m_clipboard;
  std::vector<bool> m_control;
  int m_closes = 0;
  // Never trimmed, so its references keep granted frames alive for the test after the decoder lets
  // go of them.
  std::vector<allocation> m_allocations;
};

}  // namespace jorm_test
