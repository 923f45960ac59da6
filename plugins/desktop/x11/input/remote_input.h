#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/encoder_settings.h"
#include "image/rect.h"

namespace x11 {

class connection;
class key_injector;
class pointer_injector;
class local_activity;

// The viewer's control of the shared computer as a desktop driver offers
// it: pointer and keys injected through XTEST on a connection of its own,
// and the local user's activity. Everything it pressed is released when
// control is withdrawn (set_settings), when the local user becomes active,
// at release_all (the driver's stop) and when it goes; and from
// release_all_remote_input, the one entry for the process's exit and
// fatal-signal paths. Called on the encoder's thread.
class remote_input {
 public:
  // Connects to the display of that name ($DISPLAY for the empty name).
  // Throws vopa::exception when it cannot or the server lacks XTEST or
  // XKEYBOARD.
  explicit remote_input(const std::string& display_name = "");
  ~remote_input();
  remote_input(const remote_input&) = delete;
  remote_input& operator=(const remote_input&) = delete;

  // The captured area's top-left corner on the root: frame coordinates are
  // relative to it. Set it at every change of the area.
  void set_origin(vopa_abi::Point origin);
  // Takes swap_mouse23_buttons; control_keyboard or control_mouse turning
  // off releases what the viewer held.
  void set_settings(const jorm::encoder_settings& settings);

  // The desktop driver's operations: position in frame coordinates; kind
  // and key as in a KeyEvent.
  void mouse_event(int buttons, const vopa_abi::Point* position);
  void key_event(bool down, std::uint16_t kind, std::uint32_t key);
  // True while the local user moves the pointer (see local_activity); the
  // moment it turns true, everything the viewer held is released.
  bool user_active();

  // Releases every key and button pressed and gives back spare keycodes.
  void release_all();

 private:
  friend void release_all_remote_input() noexcept;

  std::mutex m_mutex;  // one operation at a time
  std::unique_ptr<connection> m_x;
  std::unique_ptr<pointer_injector> m_pointer;
  std::unique_ptr<key_injector> m_keys;
  std::unique_ptr<local_activity> m_activity;
  vopa_abi::Point m_origin{0, 0};
  jorm::encoder_settings m_settings;
  bool m_was_active = false;
};

// Releases what every live remote_input holds. For the process's exit and
// fatal-signal paths: it never blocks on a remote_input that is in the
// middle of an operation (that one is skipped) and never throws.
void release_all_remote_input() noexcept;

}  // namespace x11
