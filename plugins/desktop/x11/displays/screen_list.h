#pragma once

#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "connection/connection.h"
#include "drivers/monitor.h"
#include "image/rect.h"

namespace x11 {

// One monitor as the X server lists it (RandR's monitors), in root-window
// pixels; the scale is always 1.
struct screen_info {
  // "monitor:" and the monitor's index in the server's order.
  std::string name;
  vopa_abi::Rect rect;
};

// The monitors of one screen. Desktop coordinates are the root window's:
// origin at its top-left pixel. Monitors may overlap (Xvfb keeps its
// whole-screen monitor beside monitors added later), so bounds is the
// bounding rectangle of their union.
struct screen_list {
  vopa_abi::Rect bounds{0, 0, -1, -1};
  std::vector<screen_info> screens;
  // The root window as it is now (RandR can resize it).
  vopa_abi::Rect root{0, 0, -1, -1};

  // Reads the root's size and the monitors anew (RandR 1.5 GetMonitors), in
  // one round trip. A server without RandR 1.5, or one that lists no
  // monitor, counts as one monitor covering the root window. Throws vopa::exception when the
  // request fails.
  void fill(const connection& x);

  // The monitor of that name; null when there is none.
  const screen_info* find(const std::string& name) const;
};

// The monitor list of a screen list: names and rectangles relative to the
// top-left corner of its bounds.
std::vector<jorm::monitor> monitors_of(const screen_list& list);

// Binds jorm::get_monitors to the monitors of the current X context's
// server (an empty list while no context is installed).
void bind_monitor_source();

// Binds jorm::get_monitors to the monitors of $DISPLAY's server, read on a
// connection of its own at each call: for a process that runs no X context
// (the plug-in inside the main program). Without a reachable server
// get_monitors throws vopa::exception.
void bind_display_monitor_source();

}  // namespace x11
