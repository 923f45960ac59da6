#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

namespace x11 {

// A shared memory segment of width x height 32-bit pixels (plus spare rows)
// attached to the X server, optionally with a pixmap over it so that
// CopyArea into the pixmap writes straight into our memory. The segment is
// marked for removal as soon as both sides have attached, so it cannot
// outlive the process.
class shm_image {
 public:
  // Throws vopa::exception when the segment cannot be made or attached.
  // with_pixmap: also make a depth-24 pixmap over it (the server must offer
  // shared pixmaps).
  shm_image(xcb_connection_t* connection, xcb_window_t root, int width, int height, bool with_pixmap,
            int spare_rows = 0);
  ~shm_image();
  shm_image(const shm_image&) = delete;
  shm_image& operator=(const shm_image&) = delete;

  unsigned char* data() const { return m_data; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  int stride() const { return m_width * 4; }
  xcb_shm_seg_t segment() const { return m_segment; }
  // 0 without a pixmap.
  xcb_pixmap_t pixmap() const { return m_pixmap; }

  // Reads the rectangle (x, y, w, h) of the drawable into the segment,
  // packed with stride w x 4 from its start; waits for the reply. Throws
  // vopa::exception when the server refuses.
  void get_image(xcb_drawable_t drawable, int x, int y, int w, int h);

 private:
  xcb_connection_t* m_connection;
  int m_width;
  int m_height;
  int m_id = -1;
  unsigned char* m_data = nullptr;
  xcb_shm_seg_t m_segment = 0;
  xcb_pixmap_t m_pixmap = 0;
};

}  // namespace x11
