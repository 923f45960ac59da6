// What a pass takes from a grabbed frame: size, format and focus against the
// frame cache, the clipboard, the changed and copied areas, the translators
// to the client's format, and the cursor (shape, position, drawn into the
// image for viewers that do not draw it themselves).
#include <string>

#include "base/fmt.h"
#include "core/log_switches.h"
#include "encoder/encoder.h"
#include "log/errlog.h"
#include "runtime/time_base.h"
#include "trackers/clipboard_latin1.h"

namespace jorm {

namespace {

constexpr const char* log_area = "jorm_encoder";
// A cursor the viewer draws itself is still drawn into the image when it
// moved without the viewer's pointer for longer than this.
constexpr long long own_pointer_ms = 500;

void debug(const char* text) {
  if (log_on(log_encoder)) vopa::errlog(log_area).log(0, text);
}

bool same_rect(const vopa_abi::Rect& a, const vopa_abi::Rect& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

// The format the cursor images of every driver come in.
pixel_format cursor_image_format() {
  pixel_format f;
  f.bpp = 32;
  f.depth = 24;
  f.big_endian = false;
  f.true_colour = true;
  f.red_max = f.green_max = f.blue_max = 255;
  f.red_shift = 16;
  f.green_shift = 8;
  f.blue_shift = 0;
  f.compute_derived();
  return f;
}

}  // namespace

void encoder::track_frame_info(desktop_frame& frame) {
  m_format_changed = !pixel_format_equal(frame.format, m_server_format);
  if (m_format_changed) m_server_format = frame.format;
  m_size_changed = frame.width != m_screen_width || frame.height != m_screen_height;
  if (m_size_changed) {
    m_screen_width = frame.width;
    m_screen_height = frame.height;
    m_full_screen = {0, 0, frame.width, frame.height};
  }
  const vopa_abi::Rect focus = frame.focus_rect();
  m_focus_changed = !same_rect(focus, m_focus_rect);
  if (m_focus_changed) m_focus_rect = focus;
}

void encoder::take_frame(desktop_frame& frame, update_plan& plan) {
  track_frame_info(frame);

  if (m_size_changed) {
    m_tracker.clear();
    frame.change_tracker::clear();
    m_tracker.add_changed(Region(m_full_screen));
    m_cursor_drawn = false;
    vopa::errlog(log_area).log(0, vopa::format("sending new size: %1%,%2%", m_screen_width, m_screen_height));
  }

  if (m_settings.clipboard_notify && frame.clipboard_tracker::changed) {
    std::string text = frame.clipboard_tracker::text;
    if (!text.empty()) clipboard_to_latin1(text, m_caps.unicode_clipboard);
    if (log_on(log_clipboard))
      vopa::errlog(log_area).log(0, vopa::format("sending clipboard: %1%", text));
    write_cut_text(text);
  }

  // The frame's own tracker holds this grab's changes: they move into the
  // encoder's, which keeps them until they are sent.
  change_tracker::update news;
  if (frame.get_update(news, Region(vopa_abi::Rect{0, 0, frame.width, frame.height}))) {
    m_tracker.add_copied(news.copied, news.delta);
    m_tracker.add_changed(news.changed);
  }
  frame.change_tracker::clear();

  // The translators are built from the first frame on, and again when the
  // frame's or the client's format changes.
  plan.translators_rebuilt =
      m_rebuild_translators || m_format_changed || !m_frame_translator.ready() || !m_cursor_translator.ready();
  if (plan.translators_rebuilt) {
    m_server_format = frame.format;
    m_rebuild_translators = false;
    vopa::errlog(log_area).log(0, "updating translate format");
    m_frame_translator.init(frame.format, frame.color_map, m_client_format, nullptr);
    m_cursor_translator.init(cursor_image_format(), nullptr, m_client_format, nullptr);
    clear_drawn_cursor(plan);
  }

  // A focus rectangle only goes to a viewer that takes it.
  if (m_focus_changed && m_caps.focus_rect) ++plan.due;
  if (m_size_changed) ++plan.due;
  if (m_send_pixel_format && m_caps.pixel_format) ++plan.due;
}

void encoder::clear_drawn_cursor() {
  if (!m_cursor_drawn) return;
  m_tracker.add_changed(Region(m_drawn_rect));
  m_cursor_drawn = false;
}

void encoder::clear_drawn_cursor(update_plan& plan) {
  if (!m_cursor_drawn) return;
  // Once the pass has its changes, the area goes into them too, so this
  // update already takes the cursor away from the viewer's picture.
  if (plan.changes_taken) {
    Region area(m_drawn_rect);
    area.intersect(plan.clip);
    plan.changes.changed.add(area);
    plan.changes.copied.subtract(area);
    plan.have_changes = plan.have_changes || !area.is_empty();
  }
  clear_drawn_cursor();
  plan.cursor_cleared = true;
}

vopa_abi::Rect encoder::cursor_rect() const {
  return {m_cursor_position.x - m_cursor.hotspot_x, m_cursor_position.y - m_cursor.hotspot_y,
          m_cursor.width, m_cursor.height};
}

void encoder::track_cursor(desktop_frame& frame, update_plan& plan) {
  plan.changes_taken = true;
  plan.cursor_cleared = m_redraw_cursor;
  m_redraw_cursor = false;
  if (m_cursor_drawn && (plan.changes.changed.overlaps_rect(m_drawn_rect) ||
                         plan.changes.copied.overlaps_rect(m_drawn_rect))) {
    clear_drawn_cursor(plan);
    debug("clear cursor");
  }
  plan.shape_changed = frame.shape_changed;
  if (plan.shape_changed) {
    clear_drawn_cursor(plan);
    m_cursor.hotspot_x = frame.cursor.hotspot_x;
    m_cursor.hotspot_y = frame.cursor.hotspot_y;
    m_cursor.width = frame.cursor.width;
    m_cursor.height = frame.cursor.height;
    m_cursor.transparent = frame.cursor.transparent;
    m_cursor.pixels.assign(frame.cursor.pixels);
    m_cursor.mask.assign(frame.cursor.mask);
    if (m_caps.cursor) ++plan.due;
  }
  plan.position_changed = frame.position_changed;
  if (plan.position_changed) {
    clear_drawn_cursor(plan);
    m_cursor_position = frame.position;
    m_cursor_position_time = vopa::relative_time();
    if (m_caps.cursor_pos) ++plan.due;
  }

  if (!(plan.position_changed || plan.shape_changed || plan.cursor_cleared || plan.translators_rebuilt))
    return;
  if (frame.format.bpp != 32) return;
  const bool moved_by_itself =
      (m_cursor_position.x != m_last_pointer_position.x || m_cursor_position.y != m_last_pointer_position.y) &&
      vopa::relative_time() - m_last_pointer_time > own_pointer_ms;
  if (m_caps.cursor && !moved_by_itself) return;
  if (!plan.clip.overlaps_rect(cursor_rect())) return;
  plan.draw_cursor = true;
  ++plan.due;
  debug("draw cursor");
}

}  // namespace jorm
