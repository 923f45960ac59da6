#pragma once

#include <memory>

#include "capture/shm_image.h"
#include "connection/connection.h"
#include "drivers/desktop_frame.h"

namespace x11 {

// The frame of the X11 desktop driver: its pixels are a shared memory
// segment (with a pixmap over it when the server offers that), so the server
// writes captured pixels straight into the frame. Pixels are 32-bit
// little-endian words 0x00RRGGBB, stride width x 4.
class x11_desktop_frame final : public jorm::desktop_frame {
 public:
  // The frame keeps the connection its memory is attached over. An empty
  // area has no memory.
  x11_desktop_frame(std::shared_ptr<connection> x, int width, int height, bool with_pixmap);

  unsigned char* pixels(int& stride) override;
  // Null for an empty area.
  shm_image* image() { return m_image.get(); }

 private:
  std::shared_ptr<connection> m_x;
  std::unique_ptr<shm_image> m_image;
};

}  // namespace x11
