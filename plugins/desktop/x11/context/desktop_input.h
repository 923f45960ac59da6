#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "context/x_context.h"
#include "core/encoder_settings.h"
#include "image/rect.h"
#include "trackers/mouse_tracker.h"

namespace x11 {

// The pointer, keyboard and local-activity half of the desktop driver: the
// capture driver hands these operations on unchanged. All calls come from
// the encoder's executor thread.
class desktop_input {
 public:
  virtual ~desktop_input() = default;

  // The captured area changed (monitor selection, new screen layout): the
  // rectangle of root coordinates that frame coordinates start from.
  virtual void set_area(const vopa_abi::Rect& area) = 0;
  virtual void set_settings(const jorm::encoder_settings& settings) = 0;
  // The pointer state of a PointerEvent, the position in frame coordinates.
  virtual void mouse_event(int buttons, const vopa_abi::Point* position) = 0;
  // A KeyEvent's kind and key.
  virtual void key_event(bool down, std::uint16_t kind, std::uint32_t key) = 0;
  virtual bool user_active() = 0;
  // Called once per grab, after the pixels: the pointer position (frame
  // coordinates) and the cursor image, with their change flags (cleared
  // by the grab before).
  virtual void update_pointer(jorm::mouse_tracker& frame) = 0;
  // Capture ends (the driver's stop and destruction): everything this input
  // pressed is released.
  virtual void release_all() = 0;
};

// Does nothing and is never active: what a driver uses while no input is
// bound.
class null_desktop_input : public desktop_input {
 public:
  void set_area(const vopa_abi::Rect&) override {}
  void set_settings(const jorm::encoder_settings&) override {}
  void mouse_event(int, const vopa_abi::Point*) override {}
  void key_event(bool, std::uint16_t, std::uint32_t) override {}
  bool user_active() override { return false; }
  void update_pointer(jorm::mouse_tracker&) override {}
  void release_all() override {}
};

// Makes the input for one desktop driver over the process's context.
using desktop_input_factory = std::function<std::unique_ptr<desktop_input>(const std::shared_ptr<context>& x)>;
// Process-wide; an empty function unbinds it.
void set_desktop_input_factory(desktop_input_factory factory);
// The bound factory's input, a null_desktop_input while none is bound.
std::unique_ptr<desktop_input> create_desktop_input(const std::shared_ptr<context>& x);

}  // namespace x11
