// The viewer's keys and pointer on their way to the server, and the viewing
// side's input switches (input mode, remote control, direct keys).
#include <cstdint>

#include "decoder/decoder.h"
#include "log/errlog.h"

namespace jorm {

namespace {

// Queued moves behind the one at hand from which a move without a button
// change is dropped: a busy executor sends fresh positions, not stale ones.
constexpr std::int32_t pointer_backlog = 4;

// Client message types and the key kind beyond the stream records (the
// names of protocol/messages.h clash with the records' own constants).
constexpr std::uint8_t msg_key_event = 4;
constexpr std::uint8_t msg_pointer_event = 5;
constexpr std::uint32_t key_kind_unicode = 1;

bool in_control_states(std::int32_t state) {
  return state == decoder::state_message || state == decoder::state_update;
}

}  // namespace

void decoder::post_key(std::uint32_t kind, bool down, std::uint32_t key) {
  post_task([this, kind, down, key] { send_key(kind, down, key); });
}

void decoder::send_key(std::uint32_t kind, bool down, std::uint32_t key) {
  if (!in_control_states(m_state.load()) || !m_control_enabled) return;
  if (kind == key_kind_unicode) {
    if (!m_server_unicode_keys) {
      vopa::errlog("key").log(0, "unicode keyboard not supported");
      return;
    }
    if (!m_input_mode) vopa::errlog("key").log(0, "unicode keyboard used");
  }
  stream_out_nb out;
  out.write_u8(msg_key_event);
  out.write_u8(down ? 1 : 0);
  out.write_u16(static_cast<std::uint16_t>(kind));
  out.write_u32(key);
  send_output(out);
}

void decoder::raw_key_event(const std::array<std::uint32_t, 6>&) {}

bool decoder::unicode_keys_usable() { return m_unicode_keys_usable.load(); }

void decoder::post_pointer(const vopa_abi::Point& point, std::uint32_t buttons) {
  m_pointer_posted.fetch_add(1);
  post_task([this, point, buttons] { send_pointer(point, buttons); });
}

void decoder::send_pointer(const vopa_abi::Point& point, std::uint32_t buttons) {
  // Counted off in every state, so moves posted before the stream was ready
  // do not hold back later ones.
  const std::int32_t queued = m_pointer_posted.fetch_sub(1) - 1;
  if (!in_control_states(m_state.load())) return;
  const bool on_screen = point.x >= 0 && point.y >= 0 && point.x < m_width && point.y < m_height;
  if (!on_screen) {
    hide_cursor();
    update_local_cursor(true);
    return;
  }
  const std::uint32_t previous = m_buttons;
  m_buttons = buttons;
  update_local_cursor(false);
  hide_cursor();
  if (queued >= pointer_backlog && buttons == previous) return;
  m_pointer = point;
  stream_out_nb out;
  out.write_u8(msg_pointer_event);
  out.write_u8(static_cast<std::uint8_t>(buttons));
  out.write_u16(static_cast<std::uint16_t>(point.x));
  out.write_u16(static_cast<std::uint16_t>(point.y));
  show_cursor();
  // Without remote control the pointer only moves the cursor drawn here.
  if (m_control_enabled) send_output(out);
}

void decoder::post_input_mode(bool on) {
  post_task([this, on] {
    m_input_mode = on;
    report_keyboard_flags();
  });
}

void decoder::report_keyboard_flags() {
  m_unicode_keys_usable = m_input_mode && m_server_unicode_keys;
  m_transport.get()->set_keyboard_flags(m_input_mode, m_server_unicode_keys,
                                        m_server_unicode_clipboard);
}

void decoder::post_control_enabled(bool on) {
  post_task([this, on] {
    m_control_enabled = on;
    m_transport.get()->set_control_enabled(on);
  });
}

void decoder::post_direct_keys(const std::string& text) {
  post_task([this, text] { m_direct_keys = text; });
}

}  // namespace jorm
