#include "capture/x11_desktop_frame.h"

#include <utility>

namespace x11 {

namespace {
// Rows past the picture, as the codec's frames carry them.
constexpr int spare_rows = 32;
}  // namespace

x11_desktop_frame::x11_desktop_frame(std::shared_ptr<connection> x, int w, int h, bool with_pixmap)
    : m_x(std::move(x)) {
  width = w;
  height = h;
  if (w > 0 && h > 0) m_image = std::make_unique<shm_image>(m_x->get(), m_x->root(), w, h, with_pixmap, spare_rows);
}

unsigned char* x11_desktop_frame::pixels(int& stride) {
  stride = m_image ? m_image->stride() : 0;
  return m_image ? m_image->data() : nullptr;
}

}  // namespace x11
