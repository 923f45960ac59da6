#pragma once

#include <cstdint>
#include <exception>

#include "core/change_tracker.h"
#include "image/rect.h"
#include "pixels/colour_map.h"
#include "pixels/pixel_format.h"
#include "runtime/refc_obj.h"
#include "trackers/clipboard_tracker.h"
#include "trackers/mouse_tracker.h"

namespace jorm {

// One captured picture of the shared screen and everything that changed
// since the previous capture: the change tracker holds the changed and
// copied areas, the mouse tracker the pointer and cursor, the clipboard
// tracker the clipboard text. Frame coordinates start at the top-left pixel
// of the captured area; pixel (x, y) lies y x stride + x x bpp / 8 bytes
// after the start `pixels` returns.
class desktop_frame : public virtual vopa::refc_obj_class,
                      public change_tracker,
                      public mouse_tracker,
                      public clipboard_tracker {
 public:
  // Thrown by a driver's grab in place of a frame: with a delay above 0 the
  // grab is tried again after that many milliseconds; with 0 the update
  // fails.
  class grab_error : public std::exception {
   public:
    explicit grab_error(std::uint32_t delay_ms) : delay(delay_ms) {}
    const char* what() const noexcept override { return "grab error"; }
    std::uint32_t delay = 0;
  };

  desktop_frame() = default;
  ~desktop_frame() override = default;

  // The rectangle of the window with the keyboard focus, in frame
  // coordinates; {0, 0, -1, -1} when the driver knows none.
  virtual vopa_abi::Rect focus_rect() { return vopa_abi::Rect{0, 0, -1, -1}; }
  // The first byte of row 0; stride becomes the bytes per row.
  virtual unsigned char* pixels(int& stride) = 0;

  // The desktop driver id of the capture mechanism; 0 until the first grab.
  std::uint32_t capture_mode = 0;
  // -1 until set.
  std::int32_t width = -1;
  std::int32_t height = -1;
  pixel_format format;
  // The colour map of a palette format, null for true colour.
  const ColorMap* color_map = nullptr;
};

}  // namespace jorm
