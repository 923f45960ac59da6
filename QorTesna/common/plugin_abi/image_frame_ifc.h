#pragma once

#include <cstdint>

#include "image/rect.h"
#include "plugin_abi/image_frame_presented.h"
#include "plugin_abi/refc_obj_class.h"

namespace vopa_abi {

// A named remote-screen frame (the front end's) or a cursor image (the
// desktop plug-in's). Version 4. Pixels are 32 bits, strides in bytes;
// drawing adds its rectangle to the frame's changed region.
class image_frame_ifc : public refc_obj_class {
 public:
  static constexpr std::int32_t interface_version = 4;

  virtual std::int32_t version() = 0;
  // Withdraws the frame: no view shows it any more.
  virtual std::int32_t close() = 0;
  virtual std::int32_t fill_rect(const Rect& r, std::uint32_t pixel) = 0;
  virtual std::int32_t put_pixels(const Rect& r, const std::uint8_t* pixels,
                                  std::int32_t stride) = 0;
  virtual std::int32_t copy_rect(const Rect& source, const Point& destination) = 0;
  // Nothing when the other frame's size differs.
  virtual std::int32_t copy_frame(const Rect& r, image_frame_ifc* other) = 0;
  virtual std::int32_t present_simple() = 0;
  virtual std::uint8_t* get_buffer() = 0;
  virtual std::int32_t read_pixels(const Rect& r, std::uint8_t* pixels, std::int32_t stride) = 0;
  virtual std::int32_t set_display_flag(bool flag) = 0;
  // A width or height above 128 is ignored.
  virtual std::int32_t set_cursor(const Size& size, const Point& hot_spot,
                                  const void* pixels) = 0;
  // Clears the changed region and shows the frame in every view of its
  // name; done (may be null) is told once it has been shown.
  virtual std::int32_t present(image_frame_presented* done) = 0;

 protected:
  ~image_frame_ifc() = default;
};

}  // namespace vopa_abi
