#pragma once

#include <xcb/xcb.h>

#include <string>

#include "connection/extension_set.h"

namespace x11 {

// One connection to the X server with its default screen and what the
// server offers of the extensions the screen access uses. xcb's connection
// may be used from several threads at once.
class connection {
 public:
  // Connects to the display of that name, or to $DISPLAY for the empty name,
  // authenticated as $XAUTHORITY says, and asks about the extensions. Throws
  // vopa::exception when the server cannot be reached or refuses us.
  explicit connection(const std::string& display_name = "");
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  xcb_connection_t* get() const { return m_connection; }
  // The socket to the server, for polling.
  int fd() const;
  const xcb_screen_t& screen() const { return *m_screen; }
  xcb_window_t root() const { return m_screen->root; }
  const extension_set& extensions() const { return m_extensions; }
  // Set once the connection broke (the server went away, a protocol error);
  // it stays broken.
  bool broken() const;

 private:
  xcb_connection_t* m_connection = nullptr;
  const xcb_screen_t* m_screen = nullptr;
  extension_set m_extensions;
};

}  // namespace x11
