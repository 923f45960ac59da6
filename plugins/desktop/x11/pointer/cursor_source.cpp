#include "pointer/cursor_source.h"

#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "pointer/pointer_position.h"
#include "trackers/cursor_image.h"

namespace x11 {
namespace {

const char* const kArea = "x11 cursor";

struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

cursor_source::cursor_source(event_loop& loop) : m_loop(loop) {
  connection& x = loop.x();
  if (!x.extensions().has(extension::xfixes)) throw vopa::exception::function("cursor_source: no XFIXES");
  m_notify = loop.on_extension_event(extension::xfixes, XCB_XFIXES_CURSOR_NOTIFY,
                                     [this](const xcb_generic_event_t&) { m_changed = true; });
  xcb_xfixes_select_cursor_input(x.get(), x.root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  xcb_flush(x.get());
}

cursor_source::~cursor_source() {
  connection& x = m_loop.x();
  if (!x.broken()) {
    xcb_xfixes_select_cursor_input(x.get(), x.root(), 0);
    xcb_flush(x.get());
  }
  m_notify.reset();
}

void cursor_source::update(jorm::mouse_tracker& frame, vopa_abi::Point origin) {
  const vopa_abi::Point root = query_pointer(m_loop.x());
  const vopa_abi::Point position{root.x - origin.x, root.y - origin.y};
  if (position.x != frame.position.x || position.y != frame.position.y) {
    frame.position = position;
    frame.position_changed = true;
  }
  if (m_changed.exchange(false)) take_cursor(frame);
  // Waiting for replies here may have pulled the loop's events into xcb's
  // queue while the loop sleeps: wake it to look.
  if (!m_loop.in_loop_thread()) m_loop.post({});
}

void cursor_source::take_cursor(jorm::mouse_tracker& frame) {
  xcb_connection_t* c = m_loop.x().get();
  xcb_generic_error_t* error = nullptr;
  std::unique_ptr<xcb_xfixes_get_cursor_image_reply_t, free_deleter> reply(
      xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), &error));
  if (!reply) {
    // A server with the SECURITY extension refuses (BadAccess) the image
    // of a cursor whose client has gone (xsetroot's, say): the frame keeps
    // the cursor it has.
    if (error)
      vopa::errlog(kArea).log(1, vopa::format("cannot read the cursor image: X error %1%", int(error->error_code)));
    std::free(error);
    return;
  }
  const std::size_t count = std::size_t(reply->width) * reply->height;
  if (xcb_xfixes_get_cursor_image_cursor_image_length(reply.get()) < int(count)) return;
  // XFIXES gives one premultiplied ARGB word per pixel; the frame wants the
  // bytes blue, green, red, alpha.
  const uint32_t* words = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
  std::vector<unsigned char> bytes(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t w = words[i];
    bytes[i * 4] = static_cast<unsigned char>(w);
    bytes[i * 4 + 1] = static_cast<unsigned char>(w >> 8);
    bytes[i * 4 + 2] = static_cast<unsigned char>(w >> 16);
    bytes[i * 4 + 3] = static_cast<unsigned char>(w >> 24);
  }
  // Setting the cursor again, or another cursor of the same image, is no
  // change for the viewer.
  if (bytes == m_cache) return;
  m_cache = bytes;

  jorm::cursor_record& cursor = frame.cursor;
  cursor.pixels.resize(bytes.size());
  if (!bytes.empty()) std::memcpy(cursor.pixels.data(), bytes.data(), bytes.size());
  cursor.hotspot_x = reply->xhot;
  cursor.hotspot_y = reply->yhot;
  cursor.width = reply->width;
  cursor.height = reply->height;
  jorm::normalize_cursor(cursor, false);
  frame.shape_changed = true;
  vopa::errlog(kArea).log(1, vopa::format("updating cursor: %1% x %2%", reply->width, reply->height));
}

}  // namespace x11
