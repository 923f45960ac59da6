#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "image/rect.h"
#include "plugin_abi/image_frame_ifc.h"
#include "plugin_abi/image_frame_presented.h"
#include "plugin_abi/input_event_ifc.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/self_counted.h"

namespace console_frames {

// A remote-screen frame kept in memory, as the front end's frames behave
// for the viewer: 32-bit pixels 0xAARRGGBB, row after row, drawn into by the
// plug-in and shown (copied to the shown image) area by area at each
// present, which reports at once that the frame is being shown. It keeps the
// viewer's input interface that came with its allocation. Drawing outside
// the frame is clipped; a call that cannot be served answers 1.
//
// Counted across modules: it deletes itself at the last release. Any thread
// may call it; one lock guards the pixels.
class memory_frame final : public plugin_abi::self_counted<vopa_abi::image_frame_ifc> {
 public:
  static constexpr std::int32_t max_cursor_side = 128;

  memory_frame(std::string name, const vopa_abi::Size& size, vopa_abi::input_event_ifc* input);

  // --- the frame interface
  std::int32_t version() override;
  std::int32_t close() override;
  std::int32_t fill_rect(const vopa_abi::Rect& r, std::uint32_t pixel) override;
  std::int32_t put_pixels(const vopa_abi::Rect& r, const std::uint8_t* pixels, std::int32_t stride) override;
  std::int32_t copy_rect(const vopa_abi::Rect& source, const vopa_abi::Point& destination) override;
  // Nothing unless the other frame is one of these of the same size.
  std::int32_t copy_frame(const vopa_abi::Rect& r, vopa_abi::image_frame_ifc* other) override;
  std::int32_t present_simple() override;
  std::uint8_t* get_buffer() override;
  std::int32_t read_pixels(const vopa_abi::Rect& r, std::uint8_t* pixels, std::int32_t stride) override;
  std::int32_t set_display_flag(bool local_cursor) override;
  std::int32_t set_cursor(const vopa_abi::Size& size, const vopa_abi::Point& hot_spot, const void* pixels) override;
  std::int32_t present(vopa_abi::image_frame_presented* done) override;

  // --- the console's side
  const std::string& name() const { return m_name; }
  vopa_abi::Size size() const { return m_size; }
  bool closed() const;
  // The image as last presented.
  std::vector<std::uint32_t> shown() const;
  std::int32_t presents() const;
  // The viewer's input that came with the frame; empty once closed.
  vopa_abi::refc_obj<vopa_abi::input_event_ifc> input() const;
  bool local_cursor() const;
  vopa_abi::Size cursor_size() const;
  vopa_abi::Point cursor_hot_spot() const;

 private:
  ~memory_frame() override = default;

  // The part of r inside the frame; false when nothing is.
  bool clip(vopa_abi::Rect& r) const;
  // Marks r (inside the frame) for the next present; under the lock.
  void touch(const vopa_abi::Rect& r);

  const std::string m_name;
  const vopa_abi::Size m_size;

  mutable std::mutex m_lock;
  std::vector<std::uint32_t> m_pixels;  // drawn into
  std::vector<std::uint32_t> m_shown;   // as presented
  vopa_abi::Rect m_changed{0, 0, -1, -1};
  std::int32_t m_presents = 0;
  bool m_closed = false;
  bool m_local_cursor = false;
  vopa_abi::Size m_cursor_size{};
  vopa_abi::Point m_cursor_hot_spot{};
  std::vector<std::uint32_t> m_cursor;
  vopa_abi::refc_obj<vopa_abi::input_event_ifc> m_input;
};

}  // namespace console_frames
