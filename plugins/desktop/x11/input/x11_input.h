#pragma once

#include <memory>

#include "context/desktop_input.h"
#include "input/remote_input.h"
#include "pointer/cursor_source.h"

namespace x11 {

// The desktop driver's input on X11: the viewer's pointer and keys and the
// local activity through a remote_input on a connection of its own to the
// context's server, the cursor through the context's event loop.
class x11_input final : public desktop_input {
 public:
  // Throws vopa::exception when the server lacks XTEST, XKEYBOARD or
  // XFIXES.
  explicit x11_input(std::shared_ptr<context> x);

  void set_area(const vopa_abi::Rect& area) override;
  void set_settings(const jorm::encoder_settings& settings) override;
  void mouse_event(int buttons, const vopa_abi::Point* position) override;
  void key_event(bool down, std::uint16_t kind, std::uint32_t key) override;
  bool user_active() override;
  void update_pointer(jorm::mouse_tracker& frame) override;
  void release_all() override;

 private:
  std::shared_ptr<context> m_context;
  remote_input m_remote;
  cursor_source m_cursor;
  vopa_abi::Point m_origin{0, 0};
};

// Makes x11_input the input of every desktop driver made from now on.
void bind_desktop_input();

}  // namespace x11
