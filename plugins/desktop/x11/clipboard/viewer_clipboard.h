#pragma once

#include <memory>
#include <string>

namespace x11 {

// The viewing side's clipboard on an X11 desktop, bound as the codec's
// clipboard driver factory (jorm::create_clipboard_driver) while the binding
// lives.
//
// The first driver made opens a connection to the display and starts a
// thread that runs an event loop of its own over it, with one clipboard;
// every later driver shares them, each with its own read state. They stop
// (the loop ends, the thread is joined, the connection closed) when the
// binding and every driver made through it are gone, so the text last put
// on the clipboard stays available as long as the binding lives. When the
// display cannot be opened the factory logs why and makes no driver. One
// binding at a time: its end unbinds whatever factory is bound.
//
//   auto binding = x11::bind_viewer_clipboard();   // at the plug-in's start
//   ...
//   binding.reset();                               // at its end
class viewer_clipboard_binding {
 public:
  // An empty display name means $DISPLAY.
  explicit viewer_clipboard_binding(const std::string& display_name = "");
  // Unbinds the factory.
  ~viewer_clipboard_binding();
  viewer_clipboard_binding(const viewer_clipboard_binding&) = delete;
  viewer_clipboard_binding& operator=(const viewer_clipboard_binding&) = delete;

  struct shared;

 private:
  std::shared_ptr<shared> m_shared;
};

std::unique_ptr<viewer_clipboard_binding> bind_viewer_clipboard(const std::string& display_name = "");

}  // namespace x11
