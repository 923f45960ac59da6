// Writing one FramebufferUpdate. The rectangles go to a side buffer first and
// the header follows with the number actually written, so an update stays
// valid for every viewer when fewer rectangles go out than were due (a cut
// rectangle, a focus change the viewer does not take, a cursor of invalid
// size), also for one without back buffers.
//
// Order: UpdateOptions, PixelFormat, UnicodeKeys, DesktopSize, FocusRect,
// Cursor, CursorPos, CopyRect rectangles, changed rectangles, the drawn
// cursor, refresh rectangles (into frame 1 for a viewer with back buffers),
// and for such a viewer a closing BackBuffer rectangle.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/fmt.h"
#include "core/log_switches.h"
#include "encoder/encoder.h"
#include "log/errlog.h"
#include "protocol/encodings.h"

namespace jorm {

namespace {

constexpr const char* log_area = "jorm_encoder";
// The update header's flag byte for the compact form.
constexpr std::uint8_t compact_update = 1;
// Refresh rectangles of a viewer with back buffers get only the first band
// each, so refresh traffic does not hold up live changes.
constexpr std::uint64_t refresh_byte_budget = 10;

void debug(const std::string& text) {
  if (log_on(log_encoder)) vopa::errlog(log_area).log(0, text);
}

std::uint32_t size_coord(std::int32_t v) { return v < 0 ? 0 : static_cast<std::uint32_t>(v); }

}  // namespace

void encoder::shape_changes(update_plan& plan) {
  // Copies go as changed pixels (the frame holds them) to a viewer that did
  // not list CopyRect, and when they are too many for the update: its count
  // is a signed 16-bit number at the viewer. Changed and refresh rectangles
  // beyond that room wait for the next update.
  if (!m_caps.copy_rect || plan.changes.copied.num_rects() > max_update_rects / 2) {
    plan.changes.changed.add(plan.changes.copied);
    plan.changes.copied.clear();
  }
}

void encoder::write_rect_header_signed(const vopa_abi::Rect& r, std::int32_t encoding) {
  m_update_rects.write_signed_coord(r.left);
  m_update_rects.write_signed_coord(r.top);
  m_update_rects.write_coord(size_coord(r.width));
  m_update_rects.write_coord(size_coord(r.height));
  m_update_rects.write_compact_u32(static_cast<std::uint32_t>(encoding));
  ++m_rects_written;
}

void encoder::write_plain_rect(const vopa_abi::Rect& r, std::int32_t encoding) {
  m_update_rects.write_rect_header(r, encoding);
  ++m_rects_written;
}

void encoder::write_pseudo_rects(update_plan& plan) {
  if (plan.options) {
    const std::uint32_t word = m_options_word;
    m_options_word = 0;
    write_plain_rect({static_cast<std::int32_t>(word & 0xFFFF), static_cast<std::int32_t>(word >> 16), 0,
                      static_cast<std::int32_t>(m_capture_mode)},
                     enc_update_options);
    debug(vopa::format("sending options %1%", word));
  }
  if (m_send_pixel_format) {
    m_send_pixel_format = false;
    if (m_caps.pixel_format) {
      write_plain_rect({0, 0, 0, 0}, enc_pixel_format);
      write_pixel_format(m_update_rects, m_client_format);
      debug("pixel format changed");
    }
  }
  if (m_send_unicode_flags) {
    m_send_unicode_flags = false;
    write_plain_rect({m_caps.unicode_keys ? 1 : 0, m_caps.unicode_clipboard ? 1 : 0, 1, 0}, enc_unicode_keys);
    debug("sending enable unicode");
  }
  if (m_size_changed) {
    write_plain_rect({0, 0, m_screen_width, m_screen_height}, enc_desktop_size);
    debug("desktop size change");
  }
  if (m_focus_changed && m_caps.focus_rect) {
    // No focus rectangle travels as 0, 0, 0 x 0.
    vopa_abi::Rect focus = m_focus_rect;
    if (focus.width < 0 || focus.height < 0) focus = {0, 0, 0, 0};
    write_rect_header_signed(focus, enc_focus_rect);
  }
  if (plan.shape_changed && m_caps.cursor) write_cursor_shape();
  if (plan.position_changed && m_caps.cursor_pos)
    write_rect_header_signed({m_cursor_position.x, m_cursor_position.y, 0, 0}, enc_cursor_pos);
}

void encoder::write_cursor_shape() {
  // No cursor (or one of negative size) goes as an empty image, which the
  // viewer skips.
  const std::int32_t w = std::max(0, m_cursor.width), h = std::max(0, m_cursor.height);
  write_rect_header_signed({m_cursor.hotspot_x, m_cursor.hotspot_y, w, h}, enc_cursor);
  const std::uint64_t n = std::uint64_t(w) * std::uint64_t(h);
  const std::uint64_t pixel_bytes = std::uint64_t(h) * ((std::uint64_t(m_client_format.bpp) * w) / 8);
  if (n > 0) {
    std::vector<std::uint8_t> pixels(pixel_bytes);
    m_cursor_translator.translate_run(m_cursor.pixels.data(), m_cursor.pixels.size(), pixels.data(),
                                      pixels.size(), n);
    m_update_rects.write_bytes(pixels.data(), pixels.size());
  }
  const std::uint64_t mask_bytes = std::uint64_t((w + 7) / 8) * std::uint64_t(h);
  const std::uint64_t have = std::min(mask_bytes, m_cursor.mask.size());
  if (have > 0) m_update_rects.write_bytes(m_cursor.mask.data(), have);
  m_update_rects.pad(mask_bytes - have);
}

void encoder::write_copy_rects(update_plan& plan, rect_context& context) {
  const Region& copied = plan.changes.copied;
  if (copied.is_empty()) return;
  const vopa_abi::Point d = plan.changes.delta;
  std::vector<vopa_abi::Rect> rects;
  // In place at the viewer: sources are read before they are overwritten.
  copied.get_rects(rects, d.x <= 0, d.y <= 0, 0);
  debug(vopa::format("copy rects %1%", rects.size()));
  for (const vopa_abi::Rect& r : rects) {
    write_plain_rect(r, enc_copy_rect);
    m_update_rects.write_coord(static_cast<std::uint32_t>(r.left - d.x));
    m_update_rects.write_coord(static_cast<std::uint32_t>(r.top - d.y));
  }
  context.sent.sent.assign(copied);
}

bool encoder::write_changed_rects(update_plan& plan, rect_context& context) {
  std::vector<vopa_abi::Rect> rects;
  plan.changes.changed.get_rects(rects, true, true, 0);
  debug(vopa::format("changed rects %1%", rects.size()));
  for (const vopa_abi::Rect& r : rects) {
    if (m_rects_written >= max_update_rects - 8) return false;
    if (!encode_rect(context, r, m_preferred_encoding)) return false;
  }
  return true;
}

void encoder::write_refresh_rects(update_plan& plan, rect_context& context) {
  if (m_caps.back_buffer) {
    write_plain_rect({1, 0, 0, 1}, enc_back_buffer);
    plan.in_frame_1 = true;
    context.byte_budget = refresh_byte_budget;
    context.sent.sent_exact.swap(context.sent.refreshed);
  }
  context.jpeg_level = 0;
  std::vector<vopa_abi::Rect> rects;
  plan.changes.refresh.get_rects(rects, true, true, 0);
  debug(vopa::format("updated rects %1%", rects.size()));
  for (const vopa_abi::Rect& r : rects) {
    if (m_rects_written >= max_update_rects - 8) break;
    if (!encode_rect(context, r, enc_zrle)) break;
  }
  if (m_caps.back_buffer) context.sent.sent_exact.swap(context.sent.refreshed);
}

void encoder::write_update_end(update_plan& plan, rect_context& context) {
  const Region& complete = context.sent.refresh_complete;
  if (!complete.is_empty() && m_caps.back_buffer) {
    std::vector<vopa_abi::Rect> rects;
    complete.get_rects(rects, true, true, 0);
    // The area list's length is a coordinate.
    if (rects.size() > 0xFFFF) rects.resize(0xFFFF);
    write_plain_rect({0, 1, static_cast<std::int32_t>(rects.size()), 0}, enc_back_buffer);
    for (const vopa_abi::Rect& r : rects) m_update_rects.write_rect(r);
    debug(vopa::format("idle rects %1%", rects.size()));
    // Frame 1 holds the picture without the cursor drawn into frame 0.
    if (m_cursor_drawn && complete.overlaps_rect(m_drawn_rect)) {
      clear_drawn_cursor();
      m_redraw_cursor = true;
    }
    return;
  }
  if (m_caps.back_buffer && (plan.closing_due || plan.in_frame_1)) write_plain_rect({0, 0, 0, 0}, enc_back_buffer);
}

void encoder::write_update(desktop_frame* frame, update_plan& plan) {
  debug(vopa::format("sending %1%", plan.due));
  m_update_rects.output().clear();
  m_update_rects.set_compact(m_caps.compact);
  m_rects_written = 0;
  m_update_start = m_update_rects.bytes_written();

  rect_context context;
  context.translator = &m_frame_translator;
  context.lossy = m_request_lossy;
  context.jpeg_level = m_request_jpeg_level;

  write_pseudo_rects(plan);
  if (frame) write_copy_rects(plan, context);

  int stride = 0;
  const unsigned char* pixels = frame ? frame->pixels(stride) : nullptr;
  bool all_changed_sent = false;
  if (pixels) {
    context.pixel_base = pixels;
    context.stride = stride;
    all_changed_sent = write_changed_rects(plan, context);
    if (plan.draw_cursor) write_drawn_cursor(context);
    if (all_changed_sent && !plan.changes.refresh.is_empty()) write_refresh_rects(plan, context);
  }
  m_tracker.commit(context.sent);
  write_update_end(plan, context);

  m_update_rects.flush();
  set_compact(m_caps.compact);
  write_update_header({static_cast<std::uint8_t>(m_caps.compact ? compact_update : 0),
                       static_cast<std::int16_t>(m_rects_written)});
  write_netbuf(m_update_rects.output());
  m_update_rects.output().clear();
}

}  // namespace jorm
