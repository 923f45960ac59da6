#pragma once

#include <chrono>
#include <string>

#include "zrle/zrle_frames.h"

// An X client that shows a picture on the whole screen of an X server: the
// picture becomes the root window's background (so no later expose can paint
// over it) and the pointer over the root window becomes invisible (a server
// that draws the cursor into its framebuffer for viewers without cursor
// shapes then changes no pixel). The connection stays open while the object
// lives, so the server keeps the picture. Xlib's names stay in
// x_picture.cpp: its macros (None, Status, Bool) would clash with other
// headers.
namespace ends_test {

class x_picture {
 public:
  // `picture`: pixels as 0xRRGGBB, of the screen's size; the server is a
  // depth-24 true-colour screen. Waits up to the limit for the server to
  // take connections; throws std::runtime_error when it cannot draw.
  x_picture(const std::string& display_name, const zrle_test::frame& picture,
            std::chrono::milliseconds limit = std::chrono::seconds(20));
  ~x_picture();
  x_picture(const x_picture&) = delete;
  x_picture& operator=(const x_picture&) = delete;

 private:
  void* m_display = nullptr;  // Display*
};

}  // namespace ends_test
