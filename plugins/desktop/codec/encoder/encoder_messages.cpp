// The viewer's messages once the handshake is done: pixel format, encodings,
// update requests, keys, pointer and clipboard. Each handler reads its whole
// message before it acts, so a message cut short has no effect until it is
// read again complete.
#include <algorithm>
#include <string>

#include "base/exception.h"
#include "core/encoding_name.h"
#include "core/log_switches.h"
#include "encoder/encoder.h"
#include "log/fmt_dbg.h"
#include "protocol/encodings.h"
#include "runtime/notify_sink.h"
#include "runtime/time_base.h"
#include "streams/records.h"
#include "trackers/clipboard_latin1.h"
#include "protocol/messages.h"

namespace jorm {

namespace {

constexpr const char* area = "jorm_encoder";


constexpr std::uint32_t keysym_alt_l = 0xffe9;
constexpr std::uint32_t keysym_tab = 0xff09;
constexpr std::uint32_t keysym_kp_tab = 0xff89;

}  // namespace

void encoder::read_client_message(stream_in& in) {
  const std::uint8_t type = in.read_u8();
  switch (type) {
    case msg_set_pixel_format:
      on_set_pixel_format(in);
      break;
    case msg_set_encodings:
      on_set_encodings(in);
      break;
    case msg_update_request:
      on_update_request(in);
      break;
    case msg_key_event:
      on_key_event(in);
      break;
    case msg_pointer_event:
      on_pointer_event(in);
      break;
    case msg_client_cut_text:
      on_client_cut_text(in);
      break;
    default:
      if (log_on(log_encoder)) {
        vopa::errlog(area).log(0, "unsupported message type: " + std::to_string(type));
      }
      throw vopa::exception("unsupported message type");
  }
}

vopa_abi::Rect encoder::screen_rect() const {
  if (m_screen_width >= 0 && m_screen_height >= 0) {
    return vopa_abi::Rect{0, 0, m_screen_width, m_screen_height};
  }
  return m_init_area;
}

void encoder::on_set_pixel_format(stream_in& in) {
  in.skip(3);
  // Refused here, not by the next update's translators: the stream ends the
  // same way whether an update request came in the same bytes or before.
  const pixel_format format = read_pixel_format(in);
  pixel_translator::check_output(format);
  if (!pixel_format_equal(format, m_client_format)) {
    m_rebuild_translators = true;
    m_tracker.add_changed(Region(vopa_abi::Rect{0, 0, m_screen_width, m_screen_height}));
  }
  m_client_format = format;
  m_send_pixel_format = true;

  vopa::fmt_dbg log(area);
  log.log(0, "client pixel format received:");
  log.fmt_verbose("  BPP         : %1%", format.bpp);
  log.fmt_verbose("  color depth : %1%", format.depth);
  log.fmt_verbose("  true color  : %1%", format.true_colour ? 1 : 0);
  log.fmt_verbose("  red (m/s)   : %1%/%2%", format.red_max, format.red_shift);
  log.fmt_verbose("  green (m/s) : %1%/%2%", format.green_max, format.green_shift);
  log.fmt_verbose("  blue (m/s)  : %1%/%2%", format.blue_max, format.blue_shift);
}

void encoder::on_set_encodings(stream_in& in) {
  // A list longer than the record holds is read to its end and cut.
  set_encodings list;
  in.read_set_encodings(list);

  m_preferred_encoding = 0;
  m_encodings.clear();
  vopa::fmt_dbg log(area);
  log.log(0, "encodings received:");
  for (std::uint32_t i = 0; i < list.count; ++i) {
    const std::int32_t e = list.encodings[i];
    log.fmt_verbose("   %1%", encoding_name(e));
    m_encodings.insert(e);
    if (m_preferred_encoding == 0 && (e == enc_zrle || e == enc_jpg)) m_preferred_encoding = e;
  }
  recompute_capabilities();
  if (m_caps.pixel_format) m_send_pixel_format = true;
  if (m_caps.unicode_keys || m_caps.unicode_clipboard) m_send_unicode_flags = true;
}

void encoder::recompute_capabilities() {
  auto listed = [&](std::int32_t e) { return m_encodings.count(e) != 0; };
  m_caps.cursor_pos = listed(enc_cursor_pos);
  m_caps.cursor = listed(enc_cursor);
  m_caps.focus_rect = listed(enc_focus_rect);
  m_caps.unicode_keys = listed(enc_unicode_keys);
  m_caps.unicode_clipboard = listed(enc_unicode_clipboard);
  m_caps.pixel_format = listed(enc_pixel_format);
  m_caps.update_options = listed(enc_update_options);
  m_caps.back_buffer = listed(enc_back_buffer);
  m_caps.accept_encodings = listed(enc_accept_encodings);
  m_caps.copy_rect = listed(enc_copy_rect);
  // A client that did not list CopyRect cannot read one: its copies go out
  // as changed pixels.
  m_tracker.set_copies_accepted(m_caps.copy_rect);
}

void encoder::on_update_request(stream_in& in) {
  update_request request;
  in.read_update_request(request);

  // Only the screen can be sent: what lies outside it never enters the
  // region, whatever the viewer asked for. While no screen is known yet (a
  // driver without a frame at ClientInit) the request stays as it is, so
  // the first pass can still grab and announce the size; the pass holds
  // what it sends to the screen it grabbed.
  vopa_abi::Rect r = request.rect;
  const vopa_abi::Rect screen = screen_rect();
  const bool inside = screen.width > 0 && screen.height > 0 ? r.clip(screen) : true;
  if (inside) m_requested.add_rect(r);
  if (log_on(log_encoder)) {
    vopa::fmt_dbg(area).fmt_verbose("update request (inc:%5% fl:%6%) [%1%,%2%] by [%3%,%4%]",
                                    request.rect.left, request.rect.top, request.rect.width,
                                    request.rect.height, request.incremental ? 1 : 0,
                                    request.clear_encoders ? 1 : 0);
  }
  if (!request.incremental || request.clear_encoders) {
    if (inside) m_tracker.add_changed(Region(r));
    if (request.clear_encoders) m_clear_encoders = true;
  }
  m_request_jpeg_level = request.jpeg_level;
  m_request_lossy = request.lossy;
}

void encoder::on_key_event(stream_in& in) {
  const std::uint8_t down = in.read_u8();
  const std::uint16_t kind = in.read_u16();
  const std::uint32_t key = in.read_u32();
  if (!m_settings.control_keyboard) return;
  check_user_active_once();
  if (!m_local_user_active) key_event(down != 0, kind, key);
}

void encoder::on_pointer_event(stream_in& in) {
  const std::uint8_t mask = in.read_u8();
  const std::uint16_t x = in.read_u16();
  const std::uint16_t y = in.read_u16();

  // The viewer can only point inside the captured area: with one monitor
  // shared, positions beyond it would land on monitors never shown.
  const vopa_abi::Rect screen = screen_rect();
  vopa_abi::Point position;
  position.x = std::clamp<std::int32_t>(x, 0, std::max(0, screen.width - 1));
  position.y = std::clamp<std::int32_t>(y, 0, std::max(0, screen.height - 1));
  m_last_pointer_position = position;
  m_last_pointer_time = vopa::relative_time();

  if ((mask & (pointer_buttons::whiteboard_draw | pointer_buttons::whiteboard_erase)) != 0 ||
      m_settings.accept_whiteboard) {
    if (m_remote_whiteboard) {
      vopa::notify_sink(area, [&] { m_remote_whiteboard->pointer_event(mask, position); });
    }
  }
  if (!m_settings.control_mouse) return;
  check_user_active_once();
  if (m_local_user_active || (mask & pointer_buttons::whiteboard_draw) != 0) return;
  if (log_on(log_encoder)) vopa::errlog(area).log(0, "mouse_event");
  if (m_driver) m_driver->mouse_event(mask, &position);
}

void encoder::on_client_cut_text(stream_in& in) {
  std::string text = in.read_cut_text();
  check_user_active_once();
  if (!m_settings.control_clipboard || !m_settings.clipboard_accept || m_local_user_active) return;
  clipboard_from_latin1(text, m_caps.unicode_clipboard);
  if (m_driver) m_driver->set_clipboard(text);
}

void encoder::key_event(bool down, std::uint16_t kind, std::uint32_t key) {
  vopa::fmt_dbg log(area);
  if (log_on(log_encoder)) log.log(0, "keyboard_event");
  if (!m_driver) return;
  if (kind == key_kind_keysym) {
    if (down) {
      m_pressed_keys.insert(key);
    } else {
      if (m_pressed_keys.erase(key) == 0) log.fmt_verbose("not pressed: %1%", key);
      if (key == keysym_alt_l) {
        // Alt-Tab switching: Tab must not stay held once Alt is let go.
        for (std::uint32_t tab : {keysym_tab, keysym_kp_tab}) {
          if (m_pressed_keys.erase(tab) == 0) continue;
          if (log_on(log_encoder)) log.log(0, "releasing tab");
          m_driver->key_event(false, key_kind_keysym, tab);
        }
      }
    }
  }
  m_driver->key_event(down, kind, key);
}

void encoder::check_user_active_once() {
  if (m_activity_checked) return;
  m_activity_checked = true;
  check_user_active();
}

void encoder::check_user_active() {
  bool active = false;
  const bool local_ignored = m_settings.disable_local && m_settings.disable_local_applies;
  if (!local_ignored && m_settings.black_screen.empty() && m_driver) {
    active = m_driver->user_active();
  }
  if (active == m_local_user_active) return;
  m_local_user_active = active;
  vopa::fmt_dbg(area).fmt_verbose("user_active %1%", active);
  if (m_transport) vopa::notify_sink(area, [&] { m_transport->user_active(active); });
  if (active) release_pressed_keys();
}

}  // namespace jorm
