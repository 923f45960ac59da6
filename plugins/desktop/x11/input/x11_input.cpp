/*
 * Hands the desktop driver's input calls to a remote_input and the cursor to a cursor_source on
 * the context's event loop. set_area keeps the area's top-left corner for the cursor and passes it
 * to the remote side too, so both count positions from the same corner.
 */
#include "input/x11_input.h"

#include <utility>

namespace x11 {

// m_context is declared before the other members, so it is already set when they are built from
// it; x has been moved from by then.
x11_input::x11_input(std::shared_ptr<context> x)
    : m_context(std::move(x)), m_remote(m_context->display_name()), m_cursor(m_context->loop()) {}

void x11_input::set_area(const vopa_abi::Rect& area) {
  m_origin = {area.left, area.top};
  m_remote.set_origin(m_origin);
}

void x11_input::set_settings(const jorm::encoder_settings& settings) { m_remote.set_settings(settings); }

void x11_input::mouse_event(int buttons, const vopa_abi::Point* position) { m_remote.mouse_event(buttons, position); }

void x11_input::key_event(bool down, std::uint16_t kind, std::uint32_t key) { m_remote.key_event(down, kind, key); }

bool x11_input::user_active() { return m_remote.user_active(); }

void x11_input::update_pointer(jorm::mouse_tracker& frame) { m_cursor.update(frame, m_origin); }

void x11_input::release_all() { m_remote.release_all(); }

void bind_desktop_input() {
  set_desktop_input_factory(
      [](const std::shared_ptr<context>& x) -> std::unique_ptr<desktop_input> { return std::make_unique<x11_input>(x); });
}

}  // namespace x11
