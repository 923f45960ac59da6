/*
 * Sets up memory that this process and the X server both map, so that pixels need not travel
 * through the connection. The constructor goes from segment to local mapping to server attachment
 * to the optional pixmap, and a failing step undoes the earlier ones before it throws, since no
 * destructor runs for a half-built object.
 */
#include "capture/shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <memory>

#include "base/exception.h"
#include "base/fmt.h"

namespace x11 {

shm_image::shm_image(xcb_connection_t* connection, xcb_window_t root, int width, int height, bool with_pixmap,
                     int spare_rows)
    : m_connection(connection), m_width(width), m_height(height) {
  // Widening width first makes the whole product a size_t: 1920 x 1080 without spare rows gives
  // 8294400 bytes.
  const std::size_t bytes = static_cast<std::size_t>(width) * (height + spare_rows) * 4;
  m_id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (m_id < 0) throw vopa::exception::system_error("shm_image", "shmget");
  void* data = ::shmat(m_id, nullptr, 0);
  if (data == reinterpret_cast<void*>(-1)) {
    // Made before shmctl runs, because that call can overwrite errno.
    vopa::exception e = vopa::exception::system_error("shm_image", "shmat");
    ::shmctl(m_id, IPC_RMID, nullptr);
    throw e;
  }
  m_data = static_cast<unsigned char*>(data);

  m_segment = xcb_generate_id(connection);
  // The check waits until the server has handled the attach, so the segment is not marked for
  // removal before then.
  xcb_generic_error_t* error = xcb_request_check(connection, xcb_shm_attach_checked(connection, m_segment, m_id, 0));
  // Both sides hold the segment now; it goes when the last detaches.
  ::shmctl(m_id, IPC_RMID, nullptr);
  if (error) {
    std::free(error);
    ::shmdt(m_data);
    throw vopa::exception("the X server cannot attach shared memory");
  }
  if (with_pixmap) {
    m_pixmap = xcb_generate_id(connection);
    error = xcb_request_check(connection, xcb_shm_create_pixmap_checked(connection, m_pixmap, root, width, height,
                                                                        24, m_segment, 0));
    if (error) {
      std::free(error);
      xcb_shm_detach(connection, m_segment);
      // Without the flush the detach could stay in xcb's output buffer after the exception has
      // left.
      xcb_flush(connection);
      ::shmdt(m_data);
      throw vopa::exception("the X server cannot make a shared pixmap");
    }
  }
}

shm_image::~shm_image() {
  if (m_pixmap) xcb_free_pixmap(m_connection, m_pixmap);
  xcb_shm_detach(m_connection, m_segment);
  // The server must have let go of the memory before it is unmapped here.
  free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
  ::shmdt(m_data);
}

void shm_image::get_image(xcb_drawable_t drawable, int x, int y, int w, int h) {
  xcb_generic_error_t* error = nullptr;
  // xcb allocates replies with malloc, hence free as the deleter. The server writes from offset 0,
  // so each call overwrites the previous picture.
  std::unique_ptr<xcb_shm_get_image_reply_t, decltype(&std::free)> reply(
      xcb_shm_get_image_reply(m_connection,
                              xcb_shm_get_image(m_connection, drawable, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                m_segment, 0),
                              &error),
      &std::free);
  if (error || !reply) {
    // A broken connection can give neither reply nor error; the code is then reported as 0.
    int code = error ? error->error_code : 0;
    std::free(error);
    throw vopa::exception(vopa::format("the X server refused to read the screen (error %1%)", code));
  }
}

}  // namespace x11
