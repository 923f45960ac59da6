#pragma once

#include <cstdint>
#include <string>

#include "core/encoder_settings.h"
#include "drivers/desktop_frame.h"
#include "image/rect.h"
#include "pixels/pixel_format.h"
#include "runtime/refc_obj.h"

namespace jorm {

// Everything the encoder reaches of the shared computer: capture of the
// screen, injection of pointer, keys and clipboard, and local activity.
// Every operation, and every operation of its frames, runs on the encoder's
// executor thread.
class desktop_driver : public virtual vopa::refc_obj_class {
 public:
  desktop_driver() = default;
  ~desktop_driver() override = default;

  // Captures the current selection again: the encoder calls it when the
  // client's initialisation arrives. Selects the whole desktop by default.
  virtual void restart() { select_monitor(std::string()); }
  // False while no frame exists; otherwise fills the arguments that are not
  // null: the captured area in desktop coordinates and the frames' format.
  virtual bool get_frame_info(vopa_abi::Rect* area, pixel_format* format) = 0;
  // Captures only the named monitor; the empty name selects the whole
  // desktop.
  virtual void select_monitor(const std::string& name) = 0;
  // Capture ends; called once when the encoder stops.
  virtual void stop() {}
  // Injects the pointer: button and wheel bits of a PointerEvent, the
  // position in frame coordinates.
  virtual void mouse_event(int buttons, const vopa_abi::Point* position) = 0;
  // Injects a key: kind and key as in a KeyEvent.
  virtual void key_event(bool down, std::uint16_t kind, std::uint32_t key) = 0;
  // Puts UTF-8 text on the local clipboard.
  virtual void set_clipboard(const std::string& text) = 0;
  virtual void set_settings(const encoder_settings& new_settings) { settings = new_settings; }
  // Brings the frame up to date and returns it: the same frame while the
  // captured area stays, a new one (all of it changed) when the area moves or
  // changes size; its trackers hold exactly the changes since the previous
  // grab. wait_ms is the longest the caller waits for a new picture, wanted
  // the bounding box of what the viewer asked for; a driver may ignore both.
  // May throw desktop_frame::grab_error instead.
  virtual vopa::refc_obj<desktop_frame> grab(int wait_ms, const vopa_abi::Rect* wanted) = 0;
  // True while a local user works at the shared computer.
  virtual bool user_active() = 0;
  // Runs when the encoder's owner initiates; no driver needs it.
  virtual void notify() {}
  // Five grabs in a row took more than 100 ms each.
  virtual void grab_is_slow() {}

  // The record last given to set_settings; the defaults until then.
  encoder_settings settings;
};

}  // namespace jorm
