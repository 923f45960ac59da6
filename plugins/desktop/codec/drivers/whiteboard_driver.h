#pragma once

#include <cstdint>
#include <string>

#include "image/rect.h"
#include "runtime/refc_obj.h"

namespace jorm {

// The image a stamp stroke places: an image file and the image pixel put on
// the stamp point.
class whiteboard_pointer : public virtual vopa::refc_obj_class {
 public:
  whiteboard_pointer() = default;
  explicit whiteboard_pointer(std::string image_file) : file(std::move(image_file)) {}
  ~whiteboard_pointer() override = default;

  std::string file;  // empty: no image
  vopa_abi::Point hotspot;
};

// A whiteboard over the shared screen: kind 0 is drawn by the viewer's
// pointer, kind 1 by the sharing user.
class whiteboard_driver : public virtual vopa::refc_obj_class {
 public:
  static constexpr int kind_remote = 0;
  static constexpr int kind_local = 1;

  whiteboard_driver() = default;
  ~whiteboard_driver() override = default;

  // The stamp image; null: none.
  virtual void set_pointer(vopa::refc_obj<whiteboard_pointer> pointer) = 0;
  // The shared screen's rectangle.
  virtual void set_screen_rect(const vopa_abi::Rect& rect) = 0;
  // Local whiteboard on (value not 0) or off; nothing for a remote one.
  virtual void enable_local(std::int32_t value) = 0;
  // One pointer event, in screen pixels.
  virtual void pointer_event(std::uint8_t buttons, const vopa_abi::Point& position) = 0;
  // Seconds a remote stroke lives after its last point.
  virtual void set_timeout(std::int32_t seconds) = 0;
};

// A whiteboard that draws nothing: what the encoder gets while no platform
// whiteboard is bound.
class null_whiteboard final : public whiteboard_driver {
 public:
  void set_pointer(vopa::refc_obj<whiteboard_pointer>) override {}
  void set_screen_rect(const vopa_abi::Rect&) override {}
  void enable_local(std::int32_t) override {}
  void pointer_event(std::uint8_t, const vopa_abi::Point&) override {}
  void set_timeout(std::int32_t) override {}
};

}  // namespace jorm
