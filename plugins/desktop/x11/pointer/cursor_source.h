#pragma once

#include <atomic>
#include <vector>

#include "connection/event_loop.h"
#include "image/rect.h"
#include "trackers/mouse_tracker.h"

namespace x11 {

// The pointer position and cursor image for each grab. XFIXES tells when
// the displayed cursor changes (cursor notify on the root, handled on the
// event loop's thread); only then is the image fetched, and an image whose
// bytes equal the last one taken over is not reported again.
class cursor_source {
 public:
  // Subscribes to the loop's cursor notify; the loop must outlive this.
  // Throws vopa::exception when the server lacks XFIXES.
  explicit cursor_source(event_loop& loop);
  ~cursor_source();
  cursor_source(const cursor_source&) = delete;
  cursor_source& operator=(const cursor_source&) = delete;

  // The grab step, on the grabbing thread: the pointer position relative to
  // origin (the captured area's top-left corner on the root) with
  // position_changed, and, when the cursor changed, the new image
  // (premultiplied blue, green, red, alpha; cropped and masked) with
  // shape_changed. The flags are set here only, never cleared.
  void update(jorm::mouse_tracker& frame, vopa_abi::Point origin);

 private:
  void take_cursor(jorm::mouse_tracker& frame);

  event_loop& m_loop;
  event_loop::subscription m_notify;
  // Set by a cursor notify, taken by update; set at the start so that the
  // first grab fetches the cursor.
  std::atomic<bool> m_changed{true};
  std::vector<unsigned char> m_cache;  // the bytes of the last image taken over
};

}  // namespace x11
