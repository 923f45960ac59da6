#pragma once

#include <functional>
#include <memory>
#include <string>

#include "context/x_context.h"
#include "trackers/clipboard_tracker.h"

namespace x11 {

// The clipboard half of the desktop driver: the capture driver hands
// set_clipboard on and lets it fill the frame's clipboard tracker on every
// grab. Calls come from the encoder's executor thread.
class desktop_clipboard {
 public:
  virtual ~desktop_clipboard() = default;
  virtual void set_clipboard(const std::string& text) = 0;
  // Sets the tracker's text and changed flag (cleared by the grab before)
  // when the local clipboard changed since the previous poll.
  virtual void poll(jorm::clipboard_tracker& frame) = 0;
};

class null_desktop_clipboard : public desktop_clipboard {
 public:
  void set_clipboard(const std::string&) override {}
  void poll(jorm::clipboard_tracker&) override {}
};

using desktop_clipboard_factory =
    std::function<std::unique_ptr<desktop_clipboard>(const std::shared_ptr<context>& x)>;
// Process-wide; an empty function unbinds it.
void set_desktop_clipboard_factory(desktop_clipboard_factory factory);
// The bound factory's clipboard, a null_desktop_clipboard while none is bound.
std::unique_ptr<desktop_clipboard> create_desktop_clipboard(const std::shared_ptr<context>& x);

}  // namespace x11
