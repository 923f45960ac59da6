// The remote cursor: received as a Cursor rectangle, handed to frame 0, and
// drawn into frames too old to show a cursor themselves, over a saved
// background that is put back before anything is drawn under it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/fmt.h"
#include "core/log_switches.h"
#include "decoder/decoder.h"
#include "log/errlog.h"
#include "meters/cursor_drawing.h"

namespace jorm {

namespace {

// Whiteboard strokes show the viewer's own pointer, not the remote cursor.
// (Button bits 5 and 7; the names of protocol/messages.h clash with the
// stream records' constants.)
constexpr std::uint32_t local_pointer_buttons = 1u << 5 | 1u << 7;

// Compares the hot spot and size first, so the two buffers are gone through just for cursors that
// agree in these. handle_cursor calls it after the mask has been worked into the alpha bytes, so
// both sides are in the same finished form.
bool same_cursor(const decoder::mouse_cursor_data& a, const decoder::mouse_cursor_data& b) {
  return a.hot_x == b.hot_x && a.hot_y == b.hot_y && a.width == b.width && a.height == b.height &&
         a.pixels == b.pixels && a.mask == b.mask;
}

}  // namespace

// --- the image a cursor's pixels are decoded into

std::int32_t decoder::mouse_cursor::add_ref() { return 0; }
// The count is not kept: the image handed to decode_raw is the decoder's own member m_cursor_in,
// so releasing it must not free it.
std::int32_t decoder::mouse_cursor::release() { return 0; }
std::int32_t decoder::mouse_cursor::version() { return 1; }
std::int32_t decoder::mouse_cursor::close() { return 0; }
std::int32_t decoder::mouse_cursor::fill_rect(const vopa_abi::Rect&, std::uint32_t) { return 0; }

// Copies a block of 4-byte pixels into the cursor image. A rectangle outside the image, or a
// buffer still too small for width x height, gives 1 and writes nothing; the size and the buffer
// must therefore be set before decoding starts.
std::int32_t decoder::mouse_cursor::put_pixels(const vopa_abi::Rect& r, const std::uint8_t* source,
                                               std::int32_t stride) {
  if (r.left < 0 || r.top < 0 || r.width < 0 || r.height < 0 || r.left + r.width > width ||
      r.top + r.height > height || pixels.size() < std::size_t(width) * std::size_t(height) * 4)
    return 1;
  // Bytes per image row. With a width of 32 a row is 128 bytes, so a block at left 2, top 1 starts
  // at byte 136.
  const std::size_t row = std::size_t(width) * 4;
  for (std::int32_t y = 0; y < r.height; ++y)
    std::memcpy(pixels.data() + (std::size_t(r.top) + y) * row + std::size_t(r.left) * 4,
                source + std::size_t(y) * stride, std::size_t(r.width) * 4);
  return 0;
}

std::int32_t decoder::mouse_cursor::copy_rect(const vopa_abi::Rect&, const vopa_abi::Point&) { return 0; }
std::int32_t decoder::mouse_cursor::copy_frame(const vopa_abi::Rect&, vopa_abi::image_frame_ifc*) {
  return 0;
}
std::int32_t decoder::mouse_cursor::present_simple() { return 0; }
std::uint8_t* decoder::mouse_cursor::get_buffer() { return pixels.data(); }
std::int32_t decoder::mouse_cursor::read_pixels(const vopa_abi::Rect&, std::uint8_t*, std::int32_t) {
  return 0;
}
std::int32_t decoder::mouse_cursor::set_display_flag(bool) { return 0; }
std::int32_t decoder::mouse_cursor::set_cursor(const vopa_abi::Size&, const vopa_abi::Point&,
                                               const void*) {
  return 0;
}

// A cursor image is not shown, but the completion record still has to be let go. The holder takes
// a reference and drops it on return, which ends a record nobody else holds.
std::int32_t decoder::mouse_cursor::present(vopa_abi::image_frame_presented* done) {
  vopa_abi::refc_obj<vopa_abi::image_frame_presented> dropped(done);
  return 0;
}

// --- Cursor rectangles

bool decoder::handle_cursor(stream_in& in, const rect_header& header) {
  // Negative sizes count as 0, which leads to the empty mask case below.
  const std::int32_t w = std::max(header.rect.width, 0);
  const std::int32_t h = std::max(header.rect.height, 0);
  if (log_on(log_decoder))
    vopa::errlog("jorm_decoder").log(0, vopa::format("reading cursor: %1%.%2%", w, h));
  // Puts the saved background back while the old cursor is still the one drawn; finish_update
  // draws the cursor again at the end of the update.
  hide_cursor();

  // Sizes are worked out in 64 bits. A 32x32 cursor at 16 bits per pixel has 32 * 16 / 8 * 32 =
  // 2048 pixel bytes and 4 * 32 = 128 mask bytes.
  const std::uint64_t pixel_bytes =
      std::uint64_t(w) * std::uint64_t(std::max(m_format.bpp, 0)) / 8 * std::uint64_t(h);
  // Each mask row is padded to whole bytes: 17 pixels take 3 bytes.
  const std::uint64_t mask_row = (std::uint64_t(w) + 7) / 8;
  const std::uint64_t mask_bytes = mask_row * std::uint64_t(h);
  // The mask comes after the pixels but decides whether they are wanted, so both parts are
  // required together and the mask is looked at ahead of its turn.
  in.require(static_cast<std::size_t>(pixel_bytes + mask_bytes));
  const std::uint8_t* mask_at = in.read_position() + pixel_bytes;
  if (mask_bytes == 0 || std::all_of(mask_at, mask_at + mask_bytes, [](std::uint8_t b) { return b == 0; })) {
    // With no visible pixel the previous cursor stays in place. The bytes are still skipped, so
    // that the next read starts behind this rectangle.
    in.skip(static_cast<std::size_t>(pixel_bytes + mask_bytes));
    return false;
  }

  m_cursor_present = true;
  // A Cursor rectangle carries the hot spot in its position fields, not a place on the screen.
  m_cursor_in.hot_x = header_signed(header.rect.left, m_update_compact);
  m_cursor_in.hot_y = header_signed(header.rect.top, m_update_compact);
  m_cursor_in.width = w;
  m_cursor_in.height = h;
  m_cursor_in.pixels.assign(std::size_t(w) * std::size_t(h) * 4, 0);
  m_cursor_in.mask.resize(static_cast<std::size_t>(mask_bytes));
  decode_raw(in, {0, 0, w, h}, m_cursor_in);
  in.read_bytes(m_cursor_in.mask.data(), m_cursor_in.mask.size());
  // Makes pixels with a clear mask bit transparent by zeroing their fourth byte. The leftmost
  // pixel is the high bit: x = 10 is tested in byte 1 with 0x80 >> 2 = 0x20.
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      if (!(m_cursor_in.mask[std::size_t(y) * mask_row + std::size_t(x) / 8] & (0x80 >> (x % 8))))
        m_cursor_in.pixels[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + 3] = 0;

  // A repeated cursor returns true and is not handed to the frame again. It is logged the first
  // time, and after that just while the decoder log is on.
  if (same_cursor(m_cursor_in, m_cursor)) {
    if (!m_same_cursor_logged || log_on(log_decoder))
      vopa::errlog("jorm_decoder").log(0, "encoder bug: sending same mouse");
    m_same_cursor_logged = true;
    return true;
  }
  // Swaps the data parts alone, which spares a copy of the buffers. The older cursor left in
  // m_cursor_in is overwritten by the next visible one.
  std::swap(static_cast<mouse_cursor_data&>(m_cursor_in), m_cursor);
  if (m_frames[0])
    m_frames[0]->set_cursor({m_cursor.width, m_cursor.height}, {m_cursor.hot_x, m_cursor.hot_y},
                            m_cursor.pixels.data());
  return false;
}

// --- the cursor drawn into an old frame

void decoder::show_cursor() {
  // Frames of version 4 and up are left alone; alloc_frame sets m_frame_is_old. The check on
  // m_cursor_shown keeps a second call from saving the drawn cursor as background.
  if (!m_frame_is_old || m_cursor_shown || !m_cursor_present || (m_buttons & local_pointer_buttons) ||
      !m_frames[0])
    return;
  const std::int32_t cx = m_pointer.x - m_cursor.hot_x;
  const std::int32_t cy = m_pointer.y - m_cursor.hot_y;
  vopa_abi::Rect r{cx, cy, m_cursor.width, m_cursor.height};
  // At the screen edge just the visible part is drawn. Pointer 5,5 with hot spot 8,8 puts the
  // corner at -3,-3, and the clipped rectangle starts at 0,0.
  if (!r.clip({0, 0, m_width, m_height}) || r.width <= 0 || r.height <= 0) return;

  const std::size_t stride = std::size_t(r.width) * 4;
  m_cursor_background.assign(stride * std::size_t(r.height), 0);
  vopa_abi::image_frame_ifc& frame = *m_frames[0].get();
  frame.read_pixels(r, m_cursor_background.data(), static_cast<std::int32_t>(stride));
  std::vector<std::uint8_t> blended = m_cursor_background;
  // Byte offset of the first visible cursor pixel. In the case above, with a 32 pixel wide cursor,
  // it is (3 * 32 + 3) * 4 = 396.
  m_cursor_background_offset =
      (std::size_t(r.top - cy) * std::size_t(m_cursor.width) + std::size_t(r.left - cx)) * 4;
  blend_over(blended.data(), static_cast<std::ptrdiff_t>(stride), {0, 0, r.width, r.height},
             m_cursor.pixels.data() + m_cursor_background_offset, std::ptrdiff_t(m_cursor.width) * 4);
  frame.put_pixels(r, blended.data(), static_cast<std::int32_t>(stride));
  // Kept for hide_cursor, which must restore this very rectangle even after the pointer has moved.
  m_cursor_drawn = r;
  m_cursor_shown = true;
  if (log_on(log_decoder_cursor))
    vopa::errlog("cursor_render")
        .log(0, vopa::format("show cursor %1%,%2%,%3%,%4%", r.left, r.top, r.width, r.height));
}

// Does nothing when no cursor is drawn, so callers need not check first. The background is packed
// without gaps, hence the stride of width * 4.
void decoder::hide_cursor() {
  if (!m_cursor_shown) return;
  m_cursor_shown = false;
  if (log_on(log_decoder_cursor)) vopa::errlog("cursor_render").log(0, "hide cursor");
  if (m_frames[0])
    m_frames[0]->put_pixels(m_cursor_drawn, m_cursor_background.data(), m_cursor_drawn.width * 4);
}

bool decoder::cursor_overlaps(const vopa_abi::Rect& rect) const {
  if (!m_cursor_shown) return false;
  // Edges are added in 64 bits so that large coordinates cannot overflow. Touching is no overlap:
  // a rectangle ending at x = 100 and a cursor starting there give false.
  const std::int64_t left = std::max<std::int64_t>(rect.left, m_cursor_drawn.left);
  const std::int64_t top = std::max<std::int64_t>(rect.top, m_cursor_drawn.top);
  const std::int64_t right = std::min(std::int64_t{rect.left} + rect.width,
                                      std::int64_t{m_cursor_drawn.left} + m_cursor_drawn.width);
  const std::int64_t bottom = std::min(std::int64_t{rect.top} + rect.height,
                                       std::int64_t{m_cursor_drawn.top} + m_cursor_drawn.height);
  return left < right && top < bottom;
}

// Calls the frame on a change alone, and just from version 3 on. send_pointer forces the local
// pointer when the position is off the screen; otherwise the buttons decide.
void decoder::update_local_cursor(bool force_local) {
  const bool local = force_local || (m_buttons & local_pointer_buttons) != 0;
  if (local == m_local_cursor || !m_frames[0] || m_frames[0]->version() < 3) return;
  m_frames[0]->set_display_flag(local);
  m_local_cursor = local;
}

}  // namespace jorm
