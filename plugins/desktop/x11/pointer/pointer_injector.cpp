/*
 * Turns the viewer's button mask and position into fake XTEST pointer events. mouse_event sends
 * either wheel clicks or a movement followed by the buttons that differ from m_held, the mask of X
 * buttons this object has down. release_all, which the destructor also runs, lifts those still in
 * it.
 */
#include "pointer/pointer_injector.h"

#include <xcb/xtest.h>

#include <algorithm>

#include "base/exception.h"

namespace x11 {
namespace {

constexpr uint8_t wheel_up_button = 4;
constexpr uint8_t wheel_down_button = 5;

// Root coordinates are 16 bits wide, so 40000 becomes 32767 instead of wrapping to a negative
// position.
int16_t root_coordinate(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

}  // namespace

pointer_injector::pointer_injector(connection& x) : m_x(x) {
  if (!x.extensions().has(extension::xtest)) throw vopa::exception::function("pointer_injector: no XTEST");
}

pointer_injector::~pointer_injector() { release_all(); }

void pointer_injector::send_button(uint8_t button, bool down) {
  xcb_test_fake_input(m_x.get(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, m_x.root(),
                      0, 0, 0);
}

void pointer_injector::mouse_event(int buttons, vopa_abi::Point position, vopa_abi::Point origin, bool swap23) {
  m_last_position = position;
  m_last_buttons = buttons & pointer_button_bits;
  xcb_connection_t* c = m_x.get();
  // A wheel step goes alone: no movement and no button change with it.
  if (buttons & (wheel_up_bit | wheel_down_bit)) {
    for (const auto& [bit, button] : {std::pair{wheel_up_bit, wheel_up_button}, {wheel_down_bit, wheel_down_button}}) {
      if (!(buttons & bit)) continue;
      // A wheel step is a full click, so m_held has nothing to record.
      send_button(button, true);
      send_button(button, false);
    }
    xcb_flush(c);
    return;
  }
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_x.root(), root_coordinate(position.x + origin.x),
                      root_coordinate(position.y + origin.y), 0);
  // X buttons 1, 2 (middle) and 3 (right) by the viewer's bits.
  const int middle_bit = swap23 ? 4 : 2;
  const int right_bit = swap23 ? 2 : 4;
  // With swap23 set, buttons of 2 give a wanted mask of 4, which is X button 3.
  const uint8_t wanted = static_cast<uint8_t>(((buttons & 1) ? 1 : 0) | ((buttons & middle_bit) ? 2 : 0) |
                                              ((buttons & right_bit) ? 4 : 0));
  for (uint8_t n = 1; n <= 3; ++n) {
    const uint8_t bit = static_cast<uint8_t>(1u << (n - 1));
    // With 1 held and 4 wanted, button 1 goes up and button 3 goes down; an unchanged button sends
    // nothing.
    if ((wanted & bit) == (m_held & bit)) continue;
    send_button(n, (wanted & bit) != 0);
    m_held ^= bit;
  }
  xcb_flush(c);
}

void pointer_injector::release_all() {
  m_last_buttons = 0;
  // With no button down nothing is sent, so a repeated call is harmless.
  if (!m_held) return;
  for (uint8_t n = 1; n <= 3; ++n)
    if (m_held & (1u << (n - 1))) send_button(n, false);
  m_held = 0;
  xcb_flush(m_x.get());
}

}  // namespace x11
