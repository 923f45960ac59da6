#pragma once

#include <cstdint>

#include "connection/connection.h"
#include "image/rect.h"

namespace x11 {

// Pointer bits of a PointerEvent.
inline constexpr int pointer_button_bits = 7;
inline constexpr int wheel_up_bit = 8;
inline constexpr int wheel_down_bit = 16;

// Injects the viewer's pointer through XTEST: an absolute motion on the
// root and a press or release for each button whose bit changed; a wheel
// step is a press and release of button 4 (up) or 5 (down), sent alone.
// Bit 1 is button 1; bits 2 and 4 are buttons 2 (middle) and 3 (right), or
// 3 and 2 with swap23. Buttons it pressed stay recorded until released.
class pointer_injector {
 public:
  // The connection must outlive this.
  explicit pointer_injector(connection& x);
  // Releases what it holds.
  ~pointer_injector();
  pointer_injector(const pointer_injector&) = delete;
  pointer_injector& operator=(const pointer_injector&) = delete;

  // position in frame coordinates, origin the frame's top-left on the root.
  void mouse_event(int buttons, vopa_abi::Point position, vopa_abi::Point origin, bool swap23);
  // Releases every button this pressed (the pointer stays where it is).
  void release_all();

  // Of the last mouse_event: the position (frame coordinates) and the
  // button bits (masked with 7).
  vopa_abi::Point last_position() const { return m_last_position; }
  int last_buttons() const { return m_last_buttons; }

 private:
  void send_button(uint8_t button, bool down);

  connection& m_x;
  vopa_abi::Point m_last_position{0, 0};
  int m_last_buttons = 0;
  uint8_t m_held = 0;  // bit n-1 for X button n (1 to 3) pressed by us
};

}  // namespace x11
